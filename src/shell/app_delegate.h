#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "shell/pairing_flow.h"
#include "shell/permission_prompt.h"
#include "shell/replaced_bundle.h"
#include "shell/shown_versions.h"
#include "shell/update_prompts.h"
#include "shell/update_triggers.h"

typedef struct _WebKitWebView WebKitWebView;

namespace tolvin {

class ActivityWindow;
class AgentsMenu;
class Autostart;
class DeviceAgent;
class Downloads;
class GtkQuestions;
class FreedesktopNotifier;
class MainWindow;
class PageBridge;
class PageDialogs;
class PermissionsWindow;
class StatusItem;
class TrayPresence;
class Updater;
enum class StatusAction;

// Ends the process at once (a quit from a menu, a signal, a newer copy), letting the keyring
// take what was stored in the background first, for a bounded while.
[[noreturn]] void quitProcess();

// The desktop application as a whole: it owns the agent, the permissions window, the status
// item, the web window and the updater, wires them together at launch and answers the
// desktop's reopen and activation. One per process, created before the main loop runs and
// used on the main thread only.
class AppDelegate {
 public:
  // `background`: started at login, with no window (a minimised one where there is no tray).
  explicit AppDelegate(bool background = false);
  ~AppDelegate();
  AppDelegate(const AppDelegate&) = delete;
  AppDelegate& operator=(const AppDelegate&) = delete;

  // The launch sequence; returns once everything is started.
  void didFinishLaunching();
  // A click on the status item: true when the window was shown, false when this process has
  // started quitting for a newer copy of its bundle.
  bool shouldHandleReopen();
  // The web window gained the focus.
  void didBecomeActive();
  // Restarts into a newer version copied over this process's bundle; true when quitting.
  bool relaunchIfReplaced();
  // Rebuilds the status menu from the current state, later on the main thread; any thread.
  void rebuildStatusMenu();

 private:
  Updater& updater();
  void startNormalMode();
  void createWindow(const std::string& notificationPermission);
  // The window's first appearance: in front, or for a start in the background none (a
  // minimised one without a tray), once it is known whether there is a tray.
  void showWindowAtLaunch();
  void trayChanged(bool present);
  void toggleOpenAtLogin();
  void runStatusAction(StatusAction action);
  void showMain();
  void permissions();
  void codingFolders();
  // The Activity window, made on first use and kept.
  void showActivity();
  void quit();

  // In the order they are made.
  std::shared_ptr<DeviceAgent> agent_;
  std::unique_ptr<FreedesktopNotifier> notifier_;
  std::unique_ptr<PermissionsWindow> perms_;
  std::unique_ptr<ActivityWindow> activity_;  // made on first use
  std::shared_ptr<Updater> updater_;          // made on first use
  std::unique_ptr<StatusItem> status_;
  std::unique_ptr<Autostart> autostart_;
  std::unique_ptr<MainWindow> main_;
  std::unique_ptr<AgentsMenu> agentsMenu_;  // in main_'s menu bar
  std::unique_ptr<TrayPresence> tray_;
  const bool background_;
  bool windowAwaitsTray_ = false;  // the first appearance waits for the tray's presence
  const std::string base_;
  std::unique_ptr<GtkQuestions> questions_;
  const ShownVersions versions_;  // this process's version, as each place names it
  std::unique_ptr<PairingFlow> pairing_;
  std::unique_ptr<UpdatePrompts> prompts_;
  std::unique_ptr<PermissionPrompt> permissionPrompt_;
  std::unique_ptr<ReplacedBundleCheck> replaced_;
  std::unique_ptr<UpdateTriggers> triggers_;
  // Attached to the web view before its first load.
  std::unique_ptr<PageBridge> bridge_;
  std::unique_ptr<Downloads> downloads_;
  std::unique_ptr<PageDialogs> dialogs_;
  // Callbacks that run later hold this, not the delegate, and do nothing once it is gone.
  std::shared_ptr<AppDelegate*> self_;
};

}  // namespace tolvin
