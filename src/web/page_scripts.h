#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tolvin {

// The name of the page's message channel: window.webkit.messageHandlers.tolvin.
inline constexpr std::string_view kBridgeHandlerName = "tolvin";
// The member the main frame's script adds to each message it posts, holding its frame key.
inline constexpr std::string_view kFrameKeyMember = "__tlKey";

// The one user script, run at document start in the main frame: the permission line, then the
// notification shim. `permission` other than "granted" or "denied" is written as "default".
// `frameKey` is a secret of this web view: the shim adds it to every message the main frame
// posts, so that messages from other frames (which cannot read it) can be told apart.
std::string userScript(std::string_view permission, std::string_view frameKey);

// A script run in the page as the body of an asynchronous function, each argument a local
// variable of that name holding the text as it is: nothing is ever quoted into script text.
struct PageCall {
  std::string body;
  std::vector<std::pair<std::string, std::string>> arguments;

  bool operator==(const PageCall&) const = default;
};

// Sets window.__tlUpdateReady and dispatches "tolvin:update-ready" with the version.
PageCall announceUpdateCall(std::string_view version);
// Tells the page's shim which notification the person clicked.
PageCall notificationClickCall(std::string_view id);
// Answers the page's pending requestPermission() calls: "granted" or "denied".
PageCall permissionAnswerCall(bool granted);

}  // namespace tolvin
