#pragma once

// What a witness window (support/wayland_witness.py) reported: its JSON event lines, looked
// for by their fields.
#include <chrono>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "support/test_window.h"

namespace tolvin::testing {

// The witness's events since it was last cleared that have these fields.
inline std::vector<nlohmann::json> eventsLike(const TestWindow& witness,
                                              const nlohmann::json& fields) {
  std::vector<nlohmann::json> found;
  for (const auto& line : witness.lines()) {
    const auto event = nlohmann::json::parse(line, nullptr, false);
    if (!event.is_object()) continue;
    bool all = true;
    for (const auto& [key, value] : fields.items()) {
      all = all && event.contains(key) && event[key] == value;
    }
    if (all) found.push_back(event);
  }
  return found;
}

inline int seenCount(const TestWindow& witness, const nlohmann::json& fields) {
  return int(eventsLike(witness, fields).size());
}

// Waits (bounded) until the witness reported `count` such events.
inline bool seen(TestWindow& witness, const nlohmann::json& fields, int count = 1) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (seenCount(witness, fields) < count) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    // Another program's doing, not a timed behaviour.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// What the witness saw pressed since it was last cleared and not let go as often: keys by their
// keycode (a key pressed with Shift may be let go without it, under another keyval), and
// buttons. Empty when nothing is held.
inline std::string stillHeld(const TestWindow& witness) {
  std::map<std::string, int> down;
  const auto count = [&](const char* event, const char* field, const char* what, int by) {
    for (const auto& e : eventsLike(witness, {{"event", event}})) {
      if (e.contains(field)) down[std::string(what) + " " + e[field].dump()] += by;
    }
  };
  count("key", "keycode", "key", 1);
  count("keyup", "keycode", "key", -1);
  count("press", "button", "button", 1);
  count("release", "button", "button", -1);
  std::string held;
  for (const auto& [what, times] : down) {
    if (times != 0) held += what + " (" + std::to_string(times) + ") ";
  }
  return held;
}

// Everything the witness printed, for a failure's message.
inline std::string printed(const TestWindow& witness) {
  std::string all = "\nthe witness printed:";
  for (const auto& l : witness.lines()) all += "\n  " + l;
  return all;
}

// The value of NAME in "NAME=value" entries; empty when it has none.
inline std::string valueOf(const std::vector<std::string>& env, const std::string& name) {
  for (const auto& entry : env) {
    if (entry.rfind(name + "=", 0) == 0) return entry.substr(name.size() + 1);
  }
  return "";
}

}  // namespace tolvin::testing
