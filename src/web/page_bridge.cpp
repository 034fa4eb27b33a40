/*
 * Carries messages between the page and the desktop. Page to desktop, a script message passes an
 * origin check, is parsed into a request and is handed to the notifier or a stored callback.
 * Desktop to page, updates, clicks and permission answers become script calls in the web view. The
 * constructor makes one key, shares it with the injected script and later compares incoming
 * messages against it.
 */
#include "web/page_bridge.h"

#include <webkit2/webkit2.h>

#include "platform/linux/gobject_ptr.h"
#include "web/committed_page.h"
#include "web/navigation_policy.h"
#include "web/page_scripts.h"
#include "web/webkit_page.h"

namespace tolvin {
namespace {

std::string newUuid() {
  const GCharPtr uuid(g_uuid_string_random());
  return uuid.get();
}

}  // namespace

PageBridge::PageBridge(WebKitWebView* web, const std::string& base,
                       std::string_view notificationPermission, Notifier& notifier)
    : web_(web), base_(base), frameKey_(newUuid()), notifier_(notifier) {
  followCommittedPage(web_);
  WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(web_);
  const std::string source = userScript(notificationPermission, frameKey_);
  script_ = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script_);
  const std::string signal = "script-message-received::" + std::string(kBridgeHandlerName);
  // Connected before the handler is registered, so no message can arrive without a listener. The
  // signal's detail must be the handler's name, or nothing is delivered.
  messageHandler_ =
      g_signal_connect(content, signal.c_str(), G_CALLBACK(&PageBridge::received), this);
  webkit_user_content_manager_register_script_message_handler(
      content, std::string(kBridgeHandlerName).c_str());
}

PageBridge::~PageBridge() {
  WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(web_);
  webkit_user_content_manager_unregister_script_message_handler(
      content, std::string(kBridgeHandlerName).c_str());
  // The connection holds a raw pointer to this object, so it must not outlast it.
  g_signal_handler_disconnect(content, messageHandler_);
  webkit_user_content_manager_remove_script(content, script_);
  webkit_user_script_unref(script_);
}

void PageBridge::setOnInstallUpdate(std::function<void()> onInstallUpdate) {
  onInstallUpdate_ = std::move(onInstallUpdate);
}

void PageBridge::setOnShowWindow(std::function<void()> onShowWindow) {
  onShowWindow_ = std::move(onShowWindow);
}

// Messages that fail a step are dropped silently. The origin check comes first, before any of the
// content is read.
void PageBridge::received(WebKitUserContentManager*, WebKitJavascriptResult* message, void* data) {
  auto* self = static_cast<PageBridge*>(data);
  // The key tells the main frame's messages from those of frames inside it; the page on
  // screen must be of the app's own origin, whatever page is loading meanwhile.
  if (!isAppOrigin(self->base_, committedPageUrl(self->web_))) return;
  JSCValue* value = webkit_javascript_result_get_js_value(message);
  const GCharPtr text(jsc_value_to_json(value, 0));
  // A value with no JSON form, such as undefined, gives null here.
  if (!text) return;
  // With exceptions off, malformed text gives a discarded value instead of throwing through
  // WebKit's C code.
  const Json body = Json::parse(text.get(), nullptr, false);
  if (const auto request = readBridgeMessage(body, self->frameKey_, newUuid)) {
    self->handle(*request);
  }
}

void PageBridge::handle(const BridgeRequest& request) {
  if (const auto* show = std::get_if<ShowNotification>(&request)) {
    notifier_.show(show->request);
  } else if (const auto* close = std::get_if<CloseNotification>(&request)) {
    notifier_.close(close->identifier);
  } else if (std::holds_alternative<AskNotificationPermission>(request)) {
    // The answer may come after the bridge is gone. The lambda holds only a weak pointer to self_,
    // which dies with the bridge, so a late answer finds nothing to lock and is dropped.
    notifier_.requestAuthorization([weak = std::weak_ptr<PageBridge*>(self_)](bool granted) {
      if (const auto self = weak.lock()) callInPage((*self)->web_, permissionAnswerCall(granted));
    });
  } else if (std::holds_alternative<InstallUpdate>(request)) {
    // Runs a copy, so a callback that replaces the stored function does not destroy itself while
    // running.
    const auto onInstallUpdate = onInstallUpdate_;
    onInstallUpdate();
  }
}

void PageBridge::announceUpdate(const std::string& version) {
  // Kept because a newly loaded document starts without the announcement; appPageFinished repeats
  // it from here.
  updateVersion_ = version;
  callInPage(web_, announceUpdateCall(version));
}

void PageBridge::appPageFinished() {
  if (updateVersion_) callInPage(web_, announceUpdateCall(*updateVersion_));
}

void PageBridge::notificationClicked(const std::optional<std::string>& id) {
  const auto onShowWindow = onShowWindow_;
  onShowWindow();
  if (id) callInPage(web_, notificationClickCall(*id));
}

}  // namespace tolvin
