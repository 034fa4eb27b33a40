#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>
#include <limits>
#include <set>

#include "agent/access_errors.h"
#include "agent/device_agent.h"
#include "agent/key_table.h"
#include "agent/open_app.h"
#include "coder/local_coder.h"
#include "core/error.h"
#include "core/prefs.h"
#include "core/sleeper.h"
#include "core/text.h"
#include "platform/permissions.h"
#include "platform/workspace.h"

namespace tolvin {

using namespace std::chrono_literals;

namespace {

constexpr auto kSettle = 250ms;
constexpr auto kDragPause = 80ms;
constexpr double kMaxWaitSeconds = 10;

const std::set<std::string>& noPermissionActions() {
  static const std::set<std::string> actions = {"screenshot", "zoom",     "cursor_position",
                                                "wait",       "open_app", "list_apps"};
  return actions;
}

// Truncated toward zero, within the range of an int (NaN reads as 0).
long long truncated(double v) {
  if (std::isnan(v)) return 0;
  return static_cast<long long>(std::clamp(std::trunc(v), double(std::numeric_limits<int>::min()),
                                           double(std::numeric_limits<int>::max())));
}

}  // namespace

std::string DeviceAgent::frontmostName() {
  return ctx_.workspace.frontmostName().value_or("");
}

ResultMap DeviceAgent::settledResult() {
  ctx_.sleeper.sleep(kSettle);
  return {{"ok", true}, {"app", frontmostName()}};
}

ResultMap DeviceAgent::run(const std::string& action, const ArgMap& args) {
  CommandOutcome unused;
  return run(action, args, unused);
}

ResultMap DeviceAgent::run(const std::string& action, const ArgMap& args, CommandOutcome& outcome) {
  // The flag may have been set between the loop's check and now; it comes before everything.
  if (ctx_.prefs.boolFor("paused")) throw tolvinError(3, "Paused by the user.");
  if (action == "code_check") return ctx_.coder.check();
  if (action == "code_start") return ctx_.coder.start(args);
  if (action == "code_status") return ctx_.coder.status(args);
  if (action == "code_stop") return ctx_.coder.stop(args);
  if (!noPermissionActions().count(action) && !ctx_.permissions.hasInputAccess()) {
    throw inputAccessMissing(ctx_.session);
  }

  // An action that fails part-way lets go of whatever is held down (a drag's button, a
  // combination's modifiers), so nothing stays pressed on the person's desktop.
  struct LetGoOnFailure {
    Display& display;
    const int failing = std::uncaught_exceptions();
    ~LetGoOnFailure() {
      if (std::uncaught_exceptions() > failing) display.releaseHeld();
    }
  } const letGo{ctx_.display};

  const auto coordinate = argNumbers(args, "coordinate");
  const std::optional<std::string> givenText = argText(args, "text");
  const std::string text = givenText.value_or("");
  const std::uint64_t modifiers = Screen::flags(clickModifiers(text));
  Screen& s = screen_;
  using T = MouseEventType;

  if (action == "screenshot" || action == "zoom") {
    const auto region = action == "zoom" ? argNumbers(args, "region") : std::nullopt;
    const Screen::Picture picture = s.capture(region);
    return {{"image", picture.base64},
            {"mediaType", "image/jpeg"},
            {"width", picture.width},
            {"height", picture.height},
            {"app", frontmostName()}};
  }
  if (action == "cursor_position") {
    const Point at = s.mouseLocation();
    return {{"note", "x=" + std::to_string(truncated(at.x / s.scale)) +
                         " y=" + std::to_string(truncated(at.y / s.scale))}};
  }
  if (action == "mouse_move") {
    s.mouse(T::kMoved, s.point(coordinate));
    return settledResult();
  }
  if (action == "left_click") {
    s.click(s.point(coordinate), 0, 1, givenText ? modifiers : 0);
    return settledResult();
  }
  if (action == "right_click" || action == "middle_click" || action == "double_click" ||
      action == "triple_click") {
    const int button = action == "right_click" ? 1 : action == "middle_click" ? 2 : 0;
    const int count = action == "double_click" ? 2 : action == "triple_click" ? 3 : 1;
    s.click(s.point(coordinate), button, count);
    return settledResult();
  }
  if (action == "left_mouse_down" || action == "left_mouse_up") {
    s.mouse(action == "left_mouse_down" ? T::kLeftDown : T::kLeftUp, s.point(coordinate));
    return settledResult();
  }
  if (action == "left_click_drag") {
    const Point from = s.point(argNumbers(args, "start_coordinate"));
    const Point to = s.point(coordinate);
    s.mouse(T::kLeftDown, from);
    ctx_.sleeper.sleep(kDragPause);
    s.mouse(T::kLeftDragged, to);
    ctx_.sleeper.sleep(kDragPause);
    s.mouse(T::kLeftUp, to);
    return settledResult();
  }
  if (action == "type") {
    s.type(text);
    return settledResult();
  }
  if (action == "key" || action == "hold_key") {
    s.key(text, argInt(args, "repeat").value_or(1));
    return settledResult();
  }
  if (action == "scroll") {
    s.scroll(s.point(coordinate), argText(args, "scroll_direction").value_or("down"),
             argInt(args, "scroll_amount").value_or(3));
    return settledResult();
  }
  if (action == "open_app") {
    OpenedApp opened = openApp(ctx_.workspace, ctx_.sleeper, text);
    outcome.openedApp = std::move(opened.name);
    return std::move(opened.result);
  }
  if (action == "list_apps") {
    std::vector<std::string> names;
    for (const RunningApp& app : ctx_.workspace.runningApplications()) {
      if (app.regular && !app.name.empty()) names.push_back(app.name);
    }
    return {{"note", "Open apps: " + join(names, ", ")}, {"app", frontmostName()}};
  }
  if (action == "wait") {
    double seconds = argNumber(args, "duration").value_or(1);
    // Negative and NaN durations pause zero; nothing waits longer than 10 s.
    seconds = std::isnan(seconds) ? 0 : std::clamp(seconds, 0.0, kMaxWaitSeconds);
    ctx_.sleeper.sleep(std::chrono::microseconds(std::int64_t(seconds * 1e6)));
    return settledResult();
  }
  throw tolvinError(5, "Unknown action ", QuotedInput{action});
}

}  // namespace tolvin
