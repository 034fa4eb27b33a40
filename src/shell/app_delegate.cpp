#include "shell/app_delegate.h"

#include <glib.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "agent/device_agent.h"
#include "agent/gtk_banner.h"
#include "agent/gtk_launch_place.h"
#include "build_config.h"
#include "coder/local_coder.h"
#include "core/keychain.h"
#include "core/main_queue.h"
#include "core/prefs.h"
#include "core/test_profile.h"
#include "core/text.h"
#include "core/xdg.h"
#include "history/activity_window_gtk.h"
#include "onboarding/permissions_window.h"
#include "platform/linux/notifier_freedesktop.h"
#include "platform/permissions.h"
#include "shell/agent_setup.h"
#include "shell/autostart.h"
#include "shell/coding_folders_gtk.h"
#include "shell/desktop_updater.h"
#include "shell/main_menu_gtk.h"
#include "shell/questions_gtk.h"
#include "shell/shown_versions.h"
#include "shell/single_instance.h"
#include "shell/status_item.h"
#include "shell/status_menu.h"
#include "shell/status_menu_gtk.h"
#include "shell/tray_presence.h"
#include "update/bundle_layout.h"
#include "update/info_plist.h"
#include "update/updater.h"
#include "web/downloads.h"
#include "web/main_window.h"
#include "web/page_bridge.h"
#include "web/page_dialogs.h"

namespace tolvin {
namespace {

using namespace std::chrono_literals;

constexpr auto kSnapshotDelay = 1500ms;
constexpr auto kKeyringSettle = 2000ms;  // how long quitting waits for the keyring
// The command a package installs: the login entry names it when it leads to this executable.
constexpr const char* kInstalledCommand = "/usr/bin/tolvin";
// Where the window's "Agents" menu goes in its menu bar: after the "Tolvin" menu.
constexpr int kAgentsMenuPosition = 1;

std::unique_ptr<Autostart> makeAutostart() {
  std::error_code ec;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  return std::make_unique<Autostart>(Prefs::shared(), autostartFile(xdgConfigHome(), TOLVIN_APP_ID),
                                     autostartProgram(self, kInstalledCommand), testProfile(),
                                     std::getenv("TOLVIN_TEST_AUTOSTART") != nullptr);
}

// The permissions window's way to the desktop: the answer comes back on the main thread.
DesktopAccess desktopAccess() {
  DesktopAccess access{desktopSession(), nullptr};
  if (access.session == DesktopSession::wayland) {
    access.ask = [](std::function<void(std::optional<std::string>)> done) {
      askDesktop([done = std::move(done)](std::optional<std::string> failure) {
        MainQueue::main().post([done, failure = std::move(failure)] { done(failure); });
      });
    };
  }
  return access;
}

ScheduleAfter mainQueueAfter() {
  return [](std::chrono::milliseconds delay, std::function<void()> work) {
    MainQueue::main().after(delay, std::move(work));
  };
}

}  // namespace

AppDelegate::AppDelegate(bool background)
    : agent_(makeAgent(std::make_unique<GtkBanner>(MainQueue::main()),
                       gtkLaunchPlace(MainQueue::main()))),
      notifier_(std::make_unique<FreedesktopNotifier>("Tolvin")),
      perms_(std::make_unique<PermissionsWindow>(desktopPermissions(), *notifier_, Prefs::shared(),
                                                 nullptr, nullptr, desktopAccess())),
      status_(std::make_unique<StatusItem>(MainQueue::main(), statusIconFolder())),
      autostart_(makeAutostart()),
      background_(background),
      base_(windowBase(Prefs::shared().stringFor("appURL"), agent_->server())),
      questions_(std::make_unique<GtkQuestions>()),
      versions_(shownVersions(runningBundleVersion())),
      self_(std::make_shared<AppDelegate*>(this)) {
  PairingHooks pairingHooks;
  pairingHooks.pairDevice = [this](const std::string& name, const std::string& platform,
                                   std::function<void(const std::optional<std::string>&)> done) {
    // Reached only through the window's session report, so the window exists.
    if (main_) main_->pairDevice(name, platform, std::move(done));
  };
  pairingHooks.openPath = [this](const std::string& path) {
    if (main_) main_->open(path);
  };
  pairingHooks.showPermissions = [this] { perms_->show(); };
  pairingHooks.agentPermissionsOK = [] {
    return PermissionsWindow::agentPermissionsOK(desktopPermissions());
  };
  pairingHooks.rebuildStatusMenu = [this] { rebuildStatusMenu(); };
  pairingHooks.paired = [this] { autostart_->paired(); };
  pairing_ = std::make_unique<PairingFlow>(*agent_, Prefs::shared(), *questions_, base_,
                                           std::move(pairingHooks));

  UpdatePromptHooks updateHooks;
  updateHooks.announce = [this](const std::string& version) {
    if (bridge_) bridge_->announceUpdate(version);
  };
  updateHooks.rebuildStatusMenu = [this] { rebuildStatusMenu(); };
  updateHooks.readyVersion = [this]() -> std::optional<std::string> {
    if (const auto ready = updater().ready()) return ready->version;
    return std::nullopt;
  };
  updateHooks.check = [this](bool quiet) { updater().check(quiet); };
  updateHooks.install = [this] { updater().install(); };
  updateHooks.installWhenReady =
      installsWithoutAsking(testProfile(), std::getenv("TOLVIN_TEST_AUTOUPDATE"));
  prompts_ = std::make_unique<UpdatePrompts>(*questions_, std::move(updateHooks));

  permissionPrompt_ = std::make_unique<PermissionPrompt>(
      PermissionPromptHooks{.isVisible = [this] { return perms_->isVisible(); },
                            .show = [this] { perms_->show(); },
                            .now = [] { return std::chrono::steady_clock::now(); },
                            .after = mainQueueAfter()});
  replaced_ = std::make_unique<ReplacedBundleCheck>(
      replacedBundleHooks([agent = agent_] { return agent->state(); }, [this] { quit(); }));
  triggers_ = std::make_unique<UpdateTriggers>(
      UpdateTriggerHooks{.after = mainQueueAfter(),
                         .checkQuietly = [this] { updater().check(true); },
                         .relaunchIfReplaced = [this] { return relaunchIfReplaced(); },
                         .showMain = [this] { showMain(); }});
}

AppDelegate::~AppDelegate() = default;

Updater& AppDelegate::updater() {
  if (!updater_) updater_ = makeDesktopUpdater(base_, versions_.updater);
  return *updater_;
}

void AppDelegate::didFinishLaunching() {
  // 1. Older copies of this bundle make way for this one.
  quitOlderCopies(olderAppCopies(), mainQueueAfter());
  // 2. The main menu belongs to the web window here: it is built with it.
  // 3. The status item's face was set when it was made. Where there is no tray, the window
  // stands in for it.
  tray_ = std::make_unique<TrayPresence>([weak = std::weak_ptr(self_)](bool present) {
    if (const auto self = weak.lock()) (*self)->trayChanged(present);
  });
  status_->setOnAction([weak = std::weak_ptr(self_)](StatusAction action) {
    if (const auto self = weak.lock()) (*self)->runStatusAction(action);
  });
  status_->setOnActivate([weak = std::weak_ptr(self_)] {
    if (const auto self = weak.lock()) (*self)->shouldHandleReopen();
  });
  // 4. Callbacks.
  agent_->setOnChange([weak = std::weak_ptr(self_)] {
    if (const auto self = weak.lock()) (*self)->rebuildStatusMenu();
  });
  // The menu shows what is known of the token: once the keyring has told more, again; and a
  // sign-in reported before the keyring's answer is decided then.
  Keychain::shared().setOnChange([weak = std::weak_ptr(self_)] {
    if (const auto self = weak.lock()) (*self)->rebuildStatusMenu();
    MainQueue::main().post([weak] {
      if (const auto self = weak.lock()) (*self)->pairing_->keyringAnswered();
    });
  });
  perms_->setOnAllGranted([weak = std::weak_ptr(self_)] {
    if (const auto self = weak.lock()) (*self)->rebuildStatusMenu();
  });
  agent_->setOnPauseNotSaved([weak = std::weak_ptr(self_)] {
    if (const auto self = weak.lock()) {
      (*self)->questions_->pauseNotSaved(decodeUtf8Lossy(Prefs::shared().path().string()));
    }
  });
  agent_->setOnPermissionMissing([weak = std::weak_ptr(self_)] {
    // From the agent's thread: the prompt decides on the main thread.
    MainQueue::main().post([weak] {
      if (const auto self = weak.lock()) (*self)->permissionPrompt_->permissionMissing();
    });
  });
  // 5. The first status menu.
  rebuildStatusMenu();
  // 6. A picture of the permissions window, then the end: no agent, no web window, no timers.
  if (const char* snapshot = std::getenv("TOLVIN_PERMS_SNAPSHOT")) {
    perms_->show();
    MainQueue::main().after(kSnapshotDelay, [this, path = std::string(snapshot)] {
      perms_->snapshot(path);
      std::fflush(nullptr);
      ::_exit(0);
    });
    return;
  }
  startNormalMode();
}

void AppDelegate::startNormalMode() {
  // 7. The agent, and the history of what it does.
  recordActivity(*agent_);
  agent_->start();
  // 8. Notifications and the web window, once the notification server has answered.
  notifier_->setOnClick([weak = std::weak_ptr(self_)](std::optional<std::string> id) {
    const auto self = weak.lock();
    if (!self || !(*self)->main_) return;
    (*self)->bridge_->notificationClicked(id);
  });
  notifier_->requestAuthorization([weak = std::weak_ptr(self_)](bool granted) {
    if (const auto self = weak.lock()) (*self)->createWindow(granted ? "granted" : "denied");
  });
  // 9. Updates that become ready.
  updater().setOnReady([weak = std::weak_ptr(self_)](const std::string& version) {
    if (const auto self = weak.lock()) (*self)->prompts_->updateReady(version);
  });
  // 10.–12. The first and the background update checks, and the replaced-bundle check.
  triggers_->start();
}

void AppDelegate::createWindow(const std::string& notificationPermission) {
  if (main_) return;
  MainWindowHooks hooks;
  hooks.version = versions_.userAgent;
  hooks.attach = [this, notificationPermission](WebKitWebView* web) {
    bridge_ = std::make_unique<PageBridge>(web, base_, notificationPermission, *notifier_);
    downloads_ = std::make_unique<Downloads>(web, Downloads::defaultFolder());
    dialogs_ = std::make_unique<PageDialogs>(web, base_);
  };
  hooks.announceUpdate = [this] { bridge_->appPageFinished(); };
  main_ = std::make_unique<MainWindow>(base_, std::move(hooks));
  bridge_->setOnShowWindow([this] { main_->show(); });
  bridge_->setOnInstallUpdate([this] { updater().install(); });
  main_->setOnSession(
      [this](const std::optional<std::string>& user) { pairing_->sessionChanged(user); });
  // The menu bar lives in the web window here, so it is built with it.
  MainMenuActions actions = webWindowActions([this] { return main_.get(); }, openWithDesktop);
  actions.checkUpdatesMenu = [this] { prompts_->checkUpdatesMenu(); };
  actions.showMain = [this] { showMain(); };
  actions.showActivity = [this] { showActivity(); };
  actions.quit = [this] { quit(); };
  actions.opensAtLogin = [this] { return autostart_->enabled(); };
  actions.toggleOpenAtLogin = [this] { toggleOpenAtLogin(); };
  actions.version = versions_.about;
  actions.iconFile = (statusIconFolder() / "icon.png").string();
  GtkWidget* bar = buildMainMenu(main_->window(), std::move(actions));
  main_->setMenuBar(bar);
  agentsMenu_ =
      std::make_unique<AgentsMenu>(GTK_MENU_SHELL(bar), kAgentsMenuPosition, MainQueue::main(),
                                   [weak = std::weak_ptr(self_)](StatusAction action) {
                                     if (const auto self = weak.lock())
                                       (*self)->runStatusAction(action);
                                   });
  g_signal_connect(main_->window(), "notify::is-active",
                   G_CALLBACK(+[](GtkWindow* window, GParamSpec*, gpointer self) {
                     if (gtk_window_is_active(window)) {
                       static_cast<AppDelegate*>(self)->didBecomeActive();
                     }
                   }),
                   this);
  windowAwaitsTray_ = true;
  if (tray_->present()) {
    trayChanged(*tray_->present());  // shows the window as the tray's presence has it
  } else {
    showWindowAtLaunch();
  }
}

void AppDelegate::showWindowAtLaunch() {
  if (!windowAwaitsTray_ || !main_) return;
  if (background_) {
    if (!tray_->present()) return;  // decided once the bus has answered
    // Without a tray the window is the only way in: minimised, not hidden.
    if (!*tray_->present()) main_->showMinimised();
    windowAwaitsTray_ = false;
    return;
  }
  windowAwaitsTray_ = false;
  main_->show();
  permissionPrompt_->windowShown(agent_->knownToken().value.has_value(), agent_->paused(),
                                 PermissionsWindow::agentPermissionsOK(desktopPermissions()));
}

void AppDelegate::trayChanged(bool present) {
  if (main_) {
    main_->setCloseMinimises(!present);
    if (present) {
      agentsMenu_->hide();
    } else if (!windowAwaitsTray_ && !main_->isShown()) {
      // Closed while the tray was there: nothing else would bring it back now.
      main_->showMinimised();
    }
  }
  // The Agents menu shows what the status menu shows, from the same rebuild.
  rebuildStatusMenu();
  showWindowAtLaunch();
}

bool AppDelegate::shouldHandleReopen() {
  return triggers_->reopen();
}

void AppDelegate::didBecomeActive() {
  triggers_->becameActive();
}

bool AppDelegate::relaunchIfReplaced() {
  return replaced_->relaunchIfReplaced();
}

void AppDelegate::rebuildStatusMenu() {
  MainQueue::main().post([weak = std::weak_ptr(self_)] {
    const auto self = weak.lock();
    if (!self) return;
    AppDelegate& d = **self;
    const auto ready = d.updater().ready();
    const StatusMenu menu =
        statusMenu({.readyUpdate = ready ? std::optional(ready->version) : std::nullopt,
                    .agentState = d.agent_->state(),
                    .lastAction = d.agent_->lastAction(),
                    .hasToken = d.agent_->knownToken().value.has_value(),
                    .paused = d.agent_->paused(),
                    .hasScreenAccess = desktopPermissions().hasScreenAccess(),
                    .hasInputAccess = desktopPermissions().hasInputAccess(),
                    .codingFolders = LocalCoder::shared().folders().size(),
                    .openAtLogin = d.autostart_->enabled()});
    d.status_->setMenu(menu.items);
    d.status_->setDimmed(menu.dimmed);
    if (d.agentsMenu_ && d.tray_ && d.tray_->present() == false) {
      d.agentsMenu_->show(windowMenuItems(menu));
    }
  });
}

void AppDelegate::runStatusAction(StatusAction action) {
  switch (action) {
    case StatusAction::ShowMain:
      showMain();
      break;
    case StatusAction::RestartToUpdate:
      prompts_->restartToUpdate();
      break;
    case StatusAction::ToggleAgents:
      pairing_->toggleAgents();
      break;
    case StatusAction::Permissions:
      permissions();
      break;
    case StatusAction::CodingFolders:
      codingFolders();
      break;
    case StatusAction::ShowActivity:
      showActivity();
      break;
    case StatusAction::OpenDevices:
      pairing_->openDevices();
      break;
    case StatusAction::ToggleOpenAtLogin:
      toggleOpenAtLogin();
      break;
    case StatusAction::Quit:
      quit();
      break;
    case StatusAction::None:
      break;
  }
}

void AppDelegate::toggleOpenAtLogin() {
  autostart_->setEnabled(!autostart_->enabled());
  rebuildStatusMenu();
}

void AppDelegate::showMain() {
  if (main_) main_->show();
}

void AppDelegate::permissions() {
  perms_->show();
}

void AppDelegate::showActivity() {
  if (!activity_) {
    activity_ = std::make_unique<ActivityWindow>(
        [] { return openActivityStore(activityDatabasePath()); }, Prefs::shared());
  }
  activity_->show();
}

void AppDelegate::codingFolders() {
  showCodingFolders(LocalCoder::shared(), g_get_home_dir(), [this] { rebuildStatusMenu(); });
}

void quitProcess() {
  // At once, also from inside a dialog's own loop (which gtk_main_quit would not end): the
  // settings are on disk already, and the poll thread may sit in a long poll. A token stored
  // in the background (a pairing just done) reaches the keyring first, unless it hangs.
  Keychain::shared().settle(kKeyringSettle);
  releaseDesktopInput();
  std::fflush(nullptr);
  ::_exit(0);
}

void AppDelegate::quit() {
  quitProcess();
}

}  // namespace tolvin
