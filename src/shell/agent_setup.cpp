#include "shell/agent_setup.h"

#include "agent/device_agent.h"
#include "coder/local_coder.h"
#include "core/keychain.h"
#include "core/main_queue.h"
#include "core/prefs.h"
#include "core/sleeper.h"
#include "core/xdg.h"
#include "history/activity_recorder.h"
#include "platform/http.h"
#include "platform/jpeg.h"
#include "platform/linux/x11_desktop.h"

namespace tolvin {
namespace {

X11Desktop& desktop() {
  static X11Desktop desktop(RealSleeper::shared());
  return desktop;
}

}  // namespace

// Records what the agent and its coding tasks do in the activity history.
void recordActivity(DeviceAgent& agent) {
  auto recorder = std::make_shared<ActivityRecorder>(
      Prefs::shared(), homeDirectory(), [] { return openActivityLog(activityDatabasePath()); },
      [](std::string_view jpeg) {
        return jpegThumbnail(jpeg, ActivityRecorder::kThumbnailWidth,
                             ActivityRecorder::kThumbnailQuality);
      });
  agent.setOnCommandDone([recorder](const std::string& action, const ArgMap& args, Json record,
                                    std::chrono::system_clock::time_point started,
                                    std::chrono::milliseconds took) {
    recorder->command(action, args, std::move(record), started, took);
  });
  LocalCoder::shared().setOnTaskEnded([recorder](const std::string& tool, const std::string& folder,
                                                 int exitCode, std::chrono::milliseconds ran) {
    recorder->codingTaskEnded(tool, folder, exitCode, std::chrono::system_clock::now() - ran, ran);
  });
}

std::shared_ptr<DeviceAgent> makeAgent(std::unique_ptr<Banner> banner) {
  static const Http http;
  auto agent = std::make_shared<DeviceAgent>(
      AgentContext{Prefs::shared(), Keychain::shared(), RealSleeper::shared(), MainQueue::main(),
                   http, LocalCoder::shared(), desktop().display(), desktop().workspace(),
                   desktop().permissions()},
      std::move(banner));
  recordActivity(*agent);
  return agent;
}

Permissions& desktopPermissions() {
  return desktop().permissions();
}

}  // namespace tolvin
