#include "shell/agent_setup.h"

#include <glib.h>

#include "agent/device_agent.h"
#include "coder/local_coder.h"
#include "core/error.h"
#include "core/keychain.h"
#include "core/main_queue.h"
#include "core/prefs.h"
#include "core/serial_worker.h"
#include "core/sleeper.h"
#include "core/xdg.h"
#include "history/activity_recorder.h"
#include "platform/http.h"
#include "platform/jpeg.h"
#include "platform/linux/portal_session_start.h"
#include "platform/linux/token_store.h"
#include "platform/linux/wayland_desktop.h"
#include "platform/linux/wayland_keymap.h"
#include "platform/linux/wlroots_session.h"
#include "platform/linux/workspace_wlroots.h"
#include "platform/linux/x11_desktop.h"

namespace tolvin {
namespace {

std::string env(const char* name) {
  const char* value = g_getenv(name);
  return value != nullptr ? value : "";
}

// One of the two backends, for the life of the process.
struct Desktop {
  DesktopSession session;
  std::unique_ptr<X11Desktop> x11;
  std::unique_ptr<WaylandDesktop> wayland;

  Display& display() { return x11 ? x11->display() : wayland->display(); }
  Workspace& workspace() { return x11 ? x11->workspace() : wayland->workspace(); }
  // What the last grant was, never asking: the permissions window, the menu, doctor.
  Permissions& permissions() { return x11 ? x11->permissions() : wayland->permissions(); }
  // The agent's check before an action, which on Wayland starts the session it needs.
  Permissions& actionPermissions() {
    return x11 ? x11->actionPermissions() : wayland->actionPermissions();
  }
  void releaseInput() {
    if (wayland) wayland->finishSession();
    if (x11) x11->letGoOfHeldInput();
  }
};

// The first use decides: the desktop application makes its agent before anything else asks.
Desktop& desktop(LaunchPlace launchPlace = launchHere) {
  static Desktop desktop = [&launchPlace] {
    const DesktopSession session =
        desktopSessionOf({env("WAYLAND_DISPLAY"), env("XDG_SESSION_TYPE"), env("DISPLAY")});
    Desktop made{session, nullptr, nullptr};
    if (session == DesktopSession::wayland && wlrootsProtocolsOffered()) {
      // A wlroots compositor's own protocols need no consent, and tell its windows' apps.
      made.wayland = std::make_unique<WaylandDesktop>(
          startWlrootsSession, std::make_unique<WlrootsKeymap>(), std::chrono::steady_clock::now,
          launchHere, std::make_unique<WlrootsWorkspace>(std::move(launchPlace)),
          wlrootsProtocolsOffered);
    } else if (session == DesktopSession::wayland) {
      made.wayland =
          std::make_unique<WaylandDesktop>([] { return startPortalSession(Keychain::shared()); },
                                           std::make_unique<WaylandSeatKeymap>(),
                                           std::chrono::steady_clock::now, std::move(launchPlace));
    } else {
      made.x11 = std::make_unique<X11Desktop>(RealSleeper::shared());
    }
    return made;
  }();
  return desktop;
}

// Trims the history every hour for as long as the recorder lives.
void trimHourly(const std::shared_ptr<ActivityRecorder>& recorder) {
  MainQueue::main().after(std::chrono::hours(1), [weak = std::weak_ptr(recorder)] {
    if (const auto recorder = weak.lock()) {
      recorder->trim();
      trimHourly(recorder);
    }
  });
}

}  // namespace

std::shared_ptr<DeviceAgent> makeAgent(std::unique_ptr<Banner> banner, LaunchPlace launchPlace,
                                       const Keychain& keychain) {
  static const Http http;
  Desktop& d = desktop(std::move(launchPlace));
  return std::make_shared<DeviceAgent>(
      AgentContext{Prefs::shared(), keychain, RealSleeper::shared(), MainQueue::main(), http,
                   LocalCoder::shared(), d.display(), d.workspace(), d.actionPermissions(),
                   d.session},
      std::move(banner));
}

std::shared_ptr<DeviceAgent> makePairingAgent(std::string& refusal, bool tokenFile,
                                              std::chrono::milliseconds busLimit) {
  if (tokenFile) {
    // A pairing the agent would not read is refused, never reported as done.
    if (std::optional<std::string> unread = tokenFileUnread(tokenStoreFacts())) {
      refusal = std::move(*unread);
      return nullptr;
    }
    return makeAgent(std::make_unique<Banner>(), launchHere, Keychain::inPrivateFile());
  }
  // Only the keyring is reached through the bus: held while the agent is made, as the keyring
  // takes the same connection. Where no Secret Service is on it the token goes to its file.
  if (tokenStoreChoice().kind == TokenStoreKind::keyring) {
    const SessionBus bus = sessionBus(busLimit);
    if (!bus.connection) {
      refusal = "the keyring that keeps the token cannot be reached: " + bus.failure;
      return nullptr;
    }
  }
  return makeAgent();
}

void recordActivity(DeviceAgent& agent) {
  auto recorder = std::make_shared<ActivityRecorder>(
      Prefs::shared(), homeDirectory(), [] { return openActivityLog(activityDatabasePath()); },
      [](std::string_view jpeg) {
        return jpegThumbnail(jpeg, ActivityRecorder::kThumbnailWidth,
                             ActivityRecorder::kThumbnailQuality);
      });
  agent.setOnCommandDone(
      [recorder](const std::string& action, const ArgMap& args, Json record, CommandOutcome outcome,
                 std::chrono::system_clock::time_point started, std::chrono::milliseconds took) {
        recorder->command(action, args, std::move(record), outcome, started, took);
      });
  trimHourly(recorder);
  LocalCoder::shared().setOnTaskEnded([recorder](const std::string& tool, const std::string& folder,
                                                 int exitCode, std::chrono::milliseconds ran) {
    recorder->codingTaskEnded(tool, folder, exitCode, std::chrono::system_clock::now(), ran);
  });
}

DesktopSession desktopSession() {
  return desktop().session;
}

Permissions& desktopPermissions() {
  return desktop().permissions();
}

void askDesktop(std::function<void(std::optional<std::string> failure)> done) {
  Desktop& d = desktop();
  if (!d.wayland) {
    done(std::nullopt);
    return;
  }
  static SerialWorker asking;
  asking.post([&d, done = std::move(done)] {
    try {
      d.wayland->askDesktop();
    } catch (const std::exception& e) {
      done(std::string(e.what()));
      return;
    }
    done(std::nullopt);
  });
}

void releaseDesktopInput() {
  desktop().releaseInput();
}

}  // namespace tolvin
