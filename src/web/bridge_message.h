#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/args.h"
#include "platform/notifier.h"

namespace tolvin {

// What a page asks of the app through its message channel.
struct ShowNotification {
  NotificationRequest request;
  bool operator==(const ShowNotification&) const = default;
};
struct CloseNotification {
  std::string identifier;  // only tagged notifications can be closed
  bool operator==(const CloseNotification&) const = default;
};
struct AskNotificationPermission {
  bool operator==(const AskNotificationPermission&) const = default;
};
struct InstallUpdate {
  bool operator==(const InstallUpdate&) const = default;
};
using BridgeRequest =
    std::variant<ShowNotification, CloseNotification, AskNotificationPermission, InstallUpdate>;

// Reads a message body posted by a page. None for a body that is not an object, that does not
// carry `frameKey` (it was not posted by the main frame), whose "type" is missing, not a string
// or unknown, and for a "notifyClose" without a tag (nothing to close). `newId` gives the
// notification id when the message has no string "id".
std::optional<BridgeRequest> readBridgeMessage(const Json& body, std::string_view frameKey,
                                               const std::function<std::string()>& newId);

// The system notification for a "notify" message: identifier "tag-" + tag for a tagged one,
// else the id; title "Tolvin" and body "" when not strings.
NotificationRequest notificationRequestFrom(const Json& body,
                                            const std::function<std::string()>& newId);

}  // namespace tolvin
