#include "history/activity_description.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <limits>
#include <map>
#include <set>

#include "agent/key_table.h"
#include "agent/screen.h"
#include "core/text.h"

namespace tolvin {

namespace {

// A folder or an app's name is shown on one short line.
constexpr std::size_t kShownLimit = 60;

// "Claude Code" or "Codex"; empty for anything else the service may have asked for.
std::string toolName(const std::string& tool) {
  const std::string lower = toLower(tool);
  return lower == "codex" ? "Codex" : lower == "claude" ? "Claude Code" : "";
}

std::string number(double v) {
  if (std::isnan(v)) return "0";
  const double t = std::trunc(std::clamp(v, double(std::numeric_limits<int>::min()),
                                         double(std::numeric_limits<int>::max())));
  return std::to_string(static_cast<long long>(t));
}

// "640, 360" for an action coordinate; empty when the argument is not a point.
std::string pointText(const std::optional<std::vector<double>>& p) {
  if (!p || p->size() != 2) return "";
  return number((*p)[0]) + ", " + number((*p)[1]);
}

std::string at(const std::string& verb, const ArgMap& args) {
  const std::string where = pointText(argNumbers(args, "coordinate"));
  return where.empty() ? verb : verb + " at " + where;
}

std::string plural(long long n, const std::string& one, const std::string& many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

std::string secondsText(double seconds) {
  // As the dispatcher waits: never negative, never past 10 s.
  seconds = std::isnan(seconds) ? 0 : std::clamp(seconds, 0.0, 10.0);
  if (seconds == std::trunc(seconds))
    return plural(static_cast<long long>(seconds), "second", "seconds");
  char text[32];
  std::snprintf(text, sizeof text, "%.1f seconds", seconds);
  return text;
}

// The modifiers these names press, as the desktop writes them, each once, in their order;
// names that press none are left out.
std::vector<std::string> modifierNames(const std::vector<std::string>& names) {
  std::vector<std::string> shown;
  for (const std::string& name : names) {
    const std::uint64_t flag = modifierFlags({name});
    const char* text = flag == kControlFlag   ? "Ctrl"
                       : flag == kOptionFlag  ? "Alt"
                       : flag == kShiftFlag   ? "Shift"
                       : flag == kCommandFlag ? "Super"
                                              : nullptr;
    if (text != nullptr && std::find(shown.begin(), shown.end(), text) == shown.end()) {
      shown.emplace_back(text);
    }
  }
  return shown;
}

// A name from the key table as the desktop writes it: "Enter", "Page Up", "F5", "T".
std::string keyName(const std::string& key) {
  static const std::map<std::string, std::string> names = {
      {"return", "Enter"},     {"enter", "Enter"},         {"esc", "Esc"},
      {"escape", "Esc"},       {"pageup", "Page Up"},      {"pagedown", "Page Down"},
      {"delete", "Backspace"}, {"backspace", "Backspace"}, {"forwarddelete", "Delete"}};
  if (const auto it = names.find(key); it != names.end()) return it->second;
  std::string shown = key;
  if (!shown.empty()) shown[0] = char(std::toupper(static_cast<unsigned char>(shown[0])));
  return shown;
}

// "key" and "hold_key": a key that types a character, alone or with Shift, is not named (the
// presses of a password would spell it), nor is a name that is no key.
std::string describeKey(bool held, const ArgMap& args) {
  const auto read = readKeyCombination(argText(args, "text").value_or(""));
  if (!read) return held ? "Tried to hold an unknown key" : "Tried to press an unknown key";
  const std::string verb = held ? "Held " : "Pressed ";
  // As the screen presses it: at least once, at most its limit.
  const std::int64_t repeat =
      std::clamp<std::int64_t>(argInt(args, "repeat").value_or(1), 1, Screen::kMaxKeyRepeat);
  if (typesCharacter(read->key) && (read->flags & ~kShiftFlag) == 0) {
    return verb + (repeat > 1 ? std::to_string(repeat) + " character keys" : "a character key");
  }
  std::vector<std::string> parts = modifierNames(read->modifiers);
  parts.push_back(keyName(read->key));
  return verb + join(parts, "+") + (repeat > 1 ? " " + std::to_string(repeat) + " times" : "");
}

// "scroll": the direction as the screen reads it, where any text but up, down and left is
// right.
std::string scrollDirection(const ArgMap& args) {
  const std::string given = argText(args, "scroll_direction").value_or("down");
  return given == "up" || given == "down" || given == "left" ? given : "right";
}

std::string describeOpenApp(const CommandOutcome& outcome) {
  if (!outcome.failure) {
    return outcome.openedApp.empty() ? "Opened an app"
                                     : "Opened " + oneLine(outcome.openedApp, kShownLimit);
  }
  const Error& e = *outcome.failure;
  // A blank name, or one nothing on this computer is called.
  if (e.domain() == kTolvinDomain && (e.code() == 6 || e.code() == 7)) {
    return "Tried to open an app that isn't here";
  }
  return "Tried to open an app";
}

}  // namespace

std::string historyActionName(const std::string& action) {
  static const std::set<std::string> known = {"screenshot",
                                              "zoom",
                                              "cursor_position",
                                              "mouse_move",
                                              "left_click",
                                              "right_click",
                                              "middle_click",
                                              "double_click",
                                              "triple_click",
                                              "left_mouse_down",
                                              "left_mouse_up",
                                              "left_click_drag",
                                              "type",
                                              "key",
                                              "hold_key",
                                              "scroll",
                                              "open_app",
                                              "list_apps",
                                              "wait",
                                              "code_check",
                                              "code_start",
                                              "code_status",
                                              "code_stop"};
  return known.count(action) ? action : "unknown";
}

std::string describeCommand(const std::string& action, const ArgMap& args, const ResultMap& result,
                            const CommandOutcome& outcome, const std::string& home) {
  if (action == "screenshot") return "Took a screenshot";
  if (action == "zoom") {
    const auto region = argNumbers(args, "region");
    if (!region || region->size() != 4) return "Zoomed in";
    return "Zoomed in on " + number((*region)[0]) + ", " + number((*region)[1]) + " to " +
           number((*region)[2]) + ", " + number((*region)[3]);
  }
  if (action == "cursor_position") return "Read the pointer position";
  if (action == "mouse_move") {
    const std::string where = pointText(argNumbers(args, "coordinate"));
    return where.empty() ? "Moved the pointer" : "Moved the pointer to " + where;
  }
  if (action == "left_click") {
    const std::string clicked = at("Clicked", args);
    const auto names = modifierNames(clickModifiers(argText(args, "text").value_or("")));
    return names.empty() ? clicked : clicked + " with " + join(names, "+");
  }
  if (action == "right_click") return at("Right-clicked", args);
  if (action == "middle_click") return at("Middle-clicked", args);
  if (action == "double_click") return at("Double-clicked", args);
  if (action == "triple_click") return at("Triple-clicked", args);
  if (action == "left_mouse_down") return at("Pressed the mouse button", args);
  if (action == "left_mouse_up") return at("Released the mouse button", args);
  if (action == "left_click_drag") {
    const std::string from = pointText(argNumbers(args, "start_coordinate"));
    const std::string to = pointText(argNumbers(args, "coordinate"));
    return "Dragged" + (from.empty() ? "" : " from " + from) + (to.empty() ? "" : " to " + to);
  }
  if (action == "type") {
    const std::string text = argText(args, "text").value_or("");
    return "Typed " + plural(static_cast<long long>(charCount(text)), "character", "characters");
  }
  if (action == "key" || action == "hold_key") return describeKey(action == "hold_key", args);
  if (action == "scroll") {
    // As the screen scrolls: at least one step, at most its limit.
    const std::int64_t amount = std::clamp<std::int64_t>(argInt(args, "scroll_amount").value_or(3),
                                                         1, Screen::kMaxScrollSteps);
    return at("Scrolled " + scrollDirection(args) + " " + plural(amount, "step", "steps"), args);
  }
  if (action == "open_app") return describeOpenApp(outcome);
  if (action == "list_apps") return "Listed the open apps";
  if (action == "wait") return "Waited " + secondsText(argNumber(args, "duration").value_or(1));
  if (action == "code_check") return "Checked the coding tools";
  if (action == "code_start") {
    // The result names the tool and the folder as they were chosen. A refusal names the tool
    // asked for when it is one there is, never the folder asked for (any text).
    const std::string tool =
        toolName(argText(result, "tool").value_or(argText(args, "tool").value_or("")));
    const std::string folder = argText(result, "folder").value_or("");
    std::string shown = "Started a coding task";
    if (!tool.empty()) shown += " with " + tool;
    if (!folder.empty()) shown += " in " + oneLine(abbreviateTilde(folder, home), kShownLimit);
    return shown;
  }
  if (action == "code_status") return "Checked on a coding task";
  if (action == "code_stop") {
    return result.is_object() && result.value("stopped", true) == false
               ? "Found no coding task to stop"
               : "Stopped a coding task";
  }
  return "Asked for an unknown action";
}

std::string describeCodingTaskEnd(const std::string& tool, const std::string& folder,
                                  const std::string& home) {
  const std::string name = toolName(tool);
  return "Finished a coding task" + (name.empty() ? "" : " with " + name) + " in " +
         oneLine(abbreviateTilde(folder, home), kShownLimit);
}

}  // namespace tolvin
