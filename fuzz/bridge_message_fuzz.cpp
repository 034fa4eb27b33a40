// Fuzz target: a message a page posts to the app, as the page bridge reads it (JSON text from
// the page's value). Only a message carrying the main frame's key is taken; a notification
// always has an identifier to show and close it by, and closing names a tagged one.
#include <cstddef>
#include <cstdint>
#include <string>
#include <variant>

#include "fuzz_check.h"
#include "web/bridge_message.h"
#include "web/page_scripts.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tolvin;
  const std::string text(reinterpret_cast<const char*>(data), size);
  const Json body = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  int ids = 0;
  const auto newId = [&ids] { return "n" + std::to_string(++ids); };
  const auto request = readBridgeMessage(body, "frame-key-1", newId);
  require(!readBridgeMessage(body, "", newId), "without a key of its own no message is taken");
  if (!request) return 0;
  require(body.is_object() && argText(body, std::string(kFrameKeyMember)) == "frame-key-1",
          "only the main frame's messages are taken");
  if (const auto* show = std::get_if<ShowNotification>(request.operator->())) {
    require(!show->request.id.empty() || argText(body, "id") == "", "a notification has an id");
    require(!show->request.identifier.empty(), "a notification has an identifier");
  }
  if (const auto* close = std::get_if<CloseNotification>(request.operator->())) {
    require(close->identifier.size() > 4 && close->identifier.starts_with("tag-"),
            "only a tagged notification is closed");
  }
  return 0;
}
