#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/notifier.h"
#include "web/bridge_message.h"

typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitUserContentManager WebKitUserContentManager;
typedef struct _WebKitJavascriptResult WebKitJavascriptResult;
typedef struct _WebKitUserScript WebKitUserScript;

namespace tolvin {

// The channel between the web app and the desktop, attached to a web view before its first
// load: the notification shim at document start in the main frame, and the "tolvin" message
// handler, which takes messages only from the main frame of the page on screen (its last
// committed load, web/committed_page.h) when that is an app page (a page whose host is the host
// of `base`). Lives no longer than the web view; everything runs on the main thread.
class PageBridge {
 public:
  PageBridge(WebKitWebView* web, const std::string& base, std::string_view notificationPermission,
             Notifier& notifier);
  ~PageBridge();
  PageBridge(const PageBridge&) = delete;
  PageBridge& operator=(const PageBridge&) = delete;

  // The page asked to install the ready update.
  void setOnInstallUpdate(std::function<void()> onInstallUpdate);
  // Brings the window forward (a notification was clicked).
  void setOnShowWindow(std::function<void()> onShowWindow);

  // Tells the page, and every app page that finishes later, that `version` is ready.
  void announceUpdate(const std::string& version);
  // To be called after each app page finishes loading: repeats the update announcement.
  void appPageFinished();
  const std::optional<std::string>& updateVersion() const { return updateVersion_; }

  // The person clicked the notification with this id: the window comes forward and the
  // page's notification object gets its click.
  void notificationClicked(const std::optional<std::string>& id);

 private:
  static void received(WebKitUserContentManager*, WebKitJavascriptResult* message, void* self);
  void handle(const BridgeRequest& request);

  WebKitWebView* web_;
  WebKitUserScript* script_ = nullptr;
  std::string base_;
  std::string frameKey_;
  Notifier& notifier_;
  unsigned long messageHandler_ = 0;
  std::optional<std::string> updateVersion_;
  std::function<void()> onInstallUpdate_ = [] {};
  std::function<void()> onShowWindow_ = [] {};
  // Asynchronous answers check that the bridge still exists.
  std::shared_ptr<PageBridge*> self_ = std::make_shared<PageBridge*>(this);
};

}  // namespace tolvin
