#include "agent/poll_answer.h"

#include "core/lenient_json.h"

namespace tolvin {

PollAnswer readPollAnswer(std::string_view body) {
  using Kind = PollAnswer::Kind;
  const Json json = parseJsonLenient(body);
  if (!json.is_object()) return {Kind::kUnreadable};
  if (const auto e = json.find("enabled"); e != json.end() && e->is_boolean() && !e->get<bool>())
    return {Kind::kTurnedOff};
  const auto command = json.find("command");
  if (command == json.end() || !command->is_object()) return {Kind::kNoCommand};
  const auto id = command->find("id");
  const auto action = command->find("action");
  if (id == command->end() || !id->is_string() || action == command->end() ||
      !action->is_string()) {
    return {Kind::kNoCommand};
  }
  const auto args = command->find("args");
  return {Kind::kCommand, id->get<std::string>(), action->get<std::string>(),
          args != command->end() && args->is_object() ? *args : Json::object()};
}

}  // namespace tolvin
