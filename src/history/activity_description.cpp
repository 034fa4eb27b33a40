#include "history/activity_description.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <limits>
#include <map>

#include "core/text.h"

namespace tolvin {

namespace {

// Anything the service sends is shown on one short line.
constexpr std::size_t kShownLimit = 60;

std::string toolName(const std::string& tool) {
  return tool == "codex" ? "Codex" : tool == "claude" ? "Claude Code" : oneLine(tool, kShownLimit);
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

std::string keyPart(const std::string& raw) {
  static const std::map<std::string, std::string> names = {{"ctrl", "Ctrl"},
                                                           {"control", "Ctrl"},
                                                           {"shift", "Shift"},
                                                           {"alt", "Alt"},
                                                           {"option", "Alt"},
                                                           {"cmd", "Super"},
                                                           {"command", "Super"},
                                                           {"super", "Super"},
                                                           {"meta", "Super"},
                                                           {"fn", "Fn"},
                                                           {"return", "Enter"},
                                                           {"enter", "Enter"},
                                                           {"esc", "Esc"},
                                                           {"escape", "Esc"},
                                                           {"pageup", "Page Up"},
                                                           {"page_up", "Page Up"},
                                                           {"pagedown", "Page Down"},
                                                           {"page_down", "Page Down"},
                                                           {"backspace", "Backspace"},
                                                           {"forwarddelete", "Delete"},
                                                           {"delete", "Delete"},
                                                           {"capslock", "Caps Lock"},
                                                           {"caps_lock", "Caps Lock"}};
  const std::string lower = toLower(raw);
  if (const auto it = names.find(lower); it != names.end()) return it->second;
  if (charCount(raw) == 1)
    return raw.size() == 1 ? std::string(1, char(std::toupper(raw[0]))) : raw;
  // "f5" → "F5", "left" → "Left", "volume_up" → "Volume Up".
  std::string shown;
  bool wordStart = true;
  for (const char c : lower) {
    if (c == '_' || c == ' ') {
      shown += ' ';
      wordStart = true;
    } else {
      shown += wordStart ? char(std::toupper(static_cast<unsigned char>(c))) : c;
      wordStart = false;
    }
  }
  return shown;
}

}  // namespace

std::string desktopKeyName(const std::string& combination) {
  std::vector<std::string> parts;
  // "ctrl++" names the plus key: an empty piece at the end stands for it.
  for (const std::string& piece : split(trimWhitespace(combination), "+", false)) {
    parts.push_back(piece.empty() ? "+" : keyPart(std::string(trimWhitespace(piece))));
  }
  if (parts.size() > 1 && parts.back() == "+" && parts[parts.size() - 2] == "+") parts.pop_back();
  return oneLine(join(parts, "+"), kShownLimit);
}

std::string describeCommand(const std::string& action, const ArgMap& args, const ResultMap& result,
                            const std::string& home) {
  const std::string text = argText(args, "text").value_or("");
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
    return text.empty() ? clicked : clicked + " with " + desktopKeyName(text);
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
    return "Typed " + plural(static_cast<long long>(charCount(text)), "character", "characters");
  }
  if (action == "key" || action == "hold_key") {
    const std::string verb = action == "key" ? "Pressed " : "Held ";
    const std::int64_t repeat = argInt(args, "repeat").value_or(1);
    return verb + desktopKeyName(text) +
           (repeat > 1 ? " " + std::to_string(repeat) + " times" : "");
  }
  if (action == "scroll") {
    const std::string direction =
        oneLine(toLower(argText(args, "scroll_direction").value_or("down")), 10);
    const std::int64_t amount = argInt(args, "scroll_amount").value_or(3);
    return at("Scrolled " + direction + " " + plural(amount, "step", "steps"), args);
  }
  if (action == "open_app") return "Opened " + oneLine(text, kShownLimit);
  if (action == "list_apps") return "Listed the open apps";
  if (action == "wait") return "Waited " + secondsText(argNumber(args, "duration").value_or(1));
  if (action == "code_check") return "Checked the coding tools";
  if (action == "code_start") {
    // The result names the tool and the folder as they were chosen; a refusal, what was asked.
    const std::string tool = argText(result, "tool").value_or(argText(args, "tool").value_or(""));
    const std::string folder =
        argText(result, "folder").value_or(argText(args, "folder").value_or(""));
    std::string shown = "Started a coding task";
    if (!tool.empty()) shown += " with " + toolName(tool);
    if (!folder.empty()) shown += " in " + oneLine(abbreviateTilde(folder, home), kShownLimit);
    return shown;
  }
  if (action == "code_status") return "Checked on a coding task";
  if (action == "code_stop") {
    return result.is_object() && result.value("stopped", true) == false
               ? "Found no coding task to stop"
               : "Stopped a coding task";
  }
  return "Asked for the unknown action " + oneLine(action, kShownLimit);
}

std::string describeCodingTaskEnd(const std::string& tool, const std::string& folder,
                                  const std::string& home) {
  return "Finished a coding task with " + toolName(tool) + " in " +
         oneLine(abbreviateTilde(folder, home), kShownLimit);
}

}  // namespace tolvin
