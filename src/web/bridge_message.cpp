/*
 * Turns a page's posted JSON into a typed request, or into nothing. The frame key is checked
 * before the type is looked at. Showing and closing build the same "tag-" identifier, so a close
 * for tag "chat" names the notification shown as "tag-chat".
 */
#include "web/bridge_message.h"

#include "web/page_scripts.h"

namespace tolvin {

NotificationRequest notificationRequestFrom(const Json& body,
                                            const std::function<std::string()>& newId) {
  const std::string id = argText(body, "id").value_or("");
  const std::string tag = argText(body, "tag").value_or("");
  NotificationRequest request;
  // A string id is kept even when empty; newId is called only when there is none.
  request.id = argText(body, "id") ? id : newId();
  request.identifier = tag.empty() ? request.id : "tag-" + tag;
  request.title = argText(body, "title").value_or("Tolvin");
  request.body = argText(body, "body").value_or("");
  return request;
}

std::optional<BridgeRequest> readBridgeMessage(const Json& body, std::string_view frameKey,
                                               const std::function<std::string()>& newId) {
  if (!body.is_object()) return std::nullopt;
  const auto key = argText(body, std::string(kFrameKeyMember));
  // An empty expected key refuses every message, so a body carrying an empty key can't match it.
  if (!key || frameKey.empty() || *key != frameKey) return std::nullopt;
  const auto type = argText(body, "type");
  if (!type) return std::nullopt;
  if (*type == "notify") return ShowNotification{notificationRequestFrom(body, newId)};
  if (*type == "notifyClose") {
    const std::string tag = argText(body, "tag").value_or("");
    if (tag.empty()) return std::nullopt;
    return CloseNotification{"tag-" + tag};
  }
  if (*type == "notifyPermission") return AskNotificationPermission{};
  if (*type == "installUpdate") return InstallUpdate{};
  return std::nullopt;
}

}  // namespace tolvin
