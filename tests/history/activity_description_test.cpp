#include "history/activity_description.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/text.h"

namespace tolvin {
namespace {

struct Case {
  std::string action;
  Json args;
  Json result;  // the result map, when it succeeded
  std::string expected;
  std::optional<Error> failure = std::nullopt;
  std::string openedApp = "";
  CommandOutcome outcome() const { return {failure, openedApp}; }
};

const std::string kHome = "/home/pat";

// One row per action the dispatcher knows, with the variations that change the words; where an
// argument is text from the service, a row with hostile text there too.
const std::vector<Case>& everyAction() {
  static const std::vector<Case> cases = {
      {"screenshot", Json::object(), {{"width", 1280}}, "Took a screenshot"},
      {"zoom", {{"region", {100, 50.7, 400, 300}}}, {}, "Zoomed in on 100, 50 to 400, 300"},
      {"zoom", Json::object(), {}, "Zoomed in"},
      {"cursor_position", Json::object(), {}, "Read the pointer position"},
      {"mouse_move", {{"coordinate", {10, 20}}}, {}, "Moved the pointer to 10, 20"},
      {"left_click", {{"coordinate", {640, 360}}}, {}, "Clicked at 640, 360"},
      {"left_click",
       {{"coordinate", {640.9, 360.2}}, {"text", "ctrl+shift"}},
       {},
       "Clicked at 640, 360 with Ctrl+Shift"},
      // only the modifiers the click is given, once each, as the dispatcher reads them
      {"left_click",
       {{"coordinate", {10, 10}}, {"text", "Tr0ub4dor&3+SHIFT+meta+cmd"}},
       {},
       "Clicked at 10, 10 with Shift+Super"},
      {"left_click", {{"coordinate", {10, 10}}, {"text", "Tr0ub4dor&3"}}, {}, "Clicked at 10, 10"},
      {"left_click", {{"text", " cmd"}}, {}, "Clicked"},  // names are not trimmed for a click
      {"left_click", Json::object(), {}, "Clicked"},
      {"left_click", {{"coordinate", "640,360"}}, {}, "Clicked"},
      {"right_click", {{"coordinate", {1, 2}}}, {}, "Right-clicked at 1, 2"},
      {"middle_click", {{"coordinate", {1, 2}}}, {}, "Middle-clicked at 1, 2"},
      {"double_click", {{"coordinate", {1, 2}}}, {}, "Double-clicked at 1, 2"},
      {"triple_click", {{"coordinate", {1, 2}}}, {}, "Triple-clicked at 1, 2"},
      {"left_mouse_down", {{"coordinate", {5, 6}}}, {}, "Pressed the mouse button at 5, 6"},
      {"left_mouse_up", {{"coordinate", {5, 6}}}, {}, "Released the mouse button at 5, 6"},
      {"left_click_drag",
       {{"start_coordinate", {10, 20}}, {"coordinate", {300, 400}}},
       {},
       "Dragged from 10, 20 to 300, 400"},
      {"type", {{"text", "hunter2 is my password, 42 runes long!!!!"}}, {}, "Typed 41 characters"},
      // Characters as people count them: an accented letter written with a combining mark
      // and a family emoji are one each.
      {"type",
       {{"text", "e\u0301\U0001F468\u200D\U0001F469\u200D\U0001F467"}},
       {},
       "Typed 2 characters"},
      {"type", {{"text", "x"}}, {}, "Typed 1 character"},
      {"type", Json::object(), {}, "Typed 0 characters"},
      // keys that type no character, and combinations with Ctrl, Alt or Super, are named
      {"key", {{"text", "ctrl+l"}}, {}, "Pressed Ctrl+L"},
      {"key", {{"text", "cmd+shift+Return"}}, {}, "Pressed Super+Shift+Enter"},
      {"key", {{"text", "alt+f4"}}, {}, "Pressed Alt+F4"},
      {"key", {{"text", " Control + control + C "}}, {}, "Pressed Ctrl+C"},
      {"key", {{"text", "ctrl+space"}}, {}, "Pressed Ctrl+Space"},
      {"key", {{"text", "pagedown"}, {"repeat", 3}}, {}, "Pressed Page Down 3 times"},
      {"key", {{"text", "tab"}, {"repeat", 5000}}, {}, "Pressed Tab 100 times"},
      {"key", {{"text", "escape"}}, {}, "Pressed Esc"},
      {"key", {{"text", "delete"}}, {}, "Pressed Backspace"},
      {"key", {{"text", "forwarddelete"}}, {}, "Pressed Delete"},
      {"key", {{"text", "shift+tab"}}, {}, "Pressed Shift+Tab"},
      // a name that is no modifier presses none, and is not shown
      {"key", {{"text", "hunter2+fn+tab"}}, {}, "Pressed Tab"},
      // a character key, alone or with Shift, is not named: presses would spell a password
      {"key", {{"text", "P"}}, {}, "Pressed a character key"},
      {"key", {{"text", "1"}}, {}, "Pressed a character key"},
      {"key", {{"text", "shift+s"}}, {}, "Pressed a character key"},
      {"key", {{"text", "space"}}, {}, "Pressed a character key"},
      {"key", {{"text", "hunter2+a"}}, {}, "Pressed a character key"},
      {"key", {{"text", "s"}, {"repeat", 4}}, {}, "Pressed 4 character keys"},
      {"key", {{"text", "s"}, {"repeat", 0}}, {}, "Pressed a character key"},
      // a name that is no key is never shown
      {"key", {{"text", "Hunter2"}}, {}, "Tried to press an unknown key"},
      {"key", {{"text", "!"}}, {}, "Tried to press an unknown key"},
      {"key", {{"text", "ctrl++"}}, {}, "Tried to press an unknown key"},
      {"key", {{"text", "f6"}}, {}, "Tried to press an unknown key"},
      {"key", Json::object(), {}, "Tried to press an unknown key"},
      {"hold_key", {{"text", "cmd+c"}}, {}, "Held Super+C"},
      {"hold_key", {{"text", "s"}}, {}, "Held a character key"},
      {"hold_key", {{"text", "shift"}}, {}, "Tried to hold an unknown key"},
      {"hold_key", {{"text", "S3cr3t"}}, {}, "Tried to hold an unknown key"},
      {"scroll",
       {{"coordinate", {640, 360}}, {"scroll_direction", "up"}, {"scroll_amount", 5}},
       {},
       "Scrolled up 5 steps at 640, 360"},
      {"scroll",
       {{"coordinate", {1, 1}}, {"scroll_amount", 1}},
       {},
       "Scrolled down 1 step at 1, 1"},
      // any other direction scrolls right, as the screen reads it (compared exactly)
      {"scroll", {{"scroll_direction", "Up"}, {"scroll_amount", 0}}, {}, "Scrolled right 1 step"},
      {"scroll", {{"scroll_direction", "hunter2"}}, {}, "Scrolled right 3 steps"},
      // an app is named as this computer calls it, never as it was asked for
      {"open_app", {{"text", "firefox"}}, {}, "Opened Firefox ESR", std::nullopt, "Firefox ESR"},
      {"open_app", {{"text", "Files"}}, {}, "Opened Files", std::nullopt, "Files"},
      {"open_app", {{"text", "x"}}, {}, "Opened an app"},
      {"open_app",
       {{"text", "https://bank.example/reset?token=SECRET-TOKEN-42"}},
       {},
       "Tried to open an app that isn't here",
       Error("Tolvin", 7, "There's no app called ",
             QuotedInput{"https://bank.example/reset?token=SECRET-TOKEN-42"},
             " on this computer.")},
      {"open_app",
       {{"text", " "}},
       {},
       "Tried to open an app that isn't here",
       Error("Tolvin", 6, "No app name given.")},
      {"open_app",
       {{"text", "Broken"}},
       {},
       "Tried to open an app",
       Error("GLib", 3, "Failed to execute child process")},
      {"open_app",
       {{"text", "Firefox"}},
       {},
       "Tried to open an app",
       Error("Tolvin", 3, "Paused by the user.")},
      {"list_apps", Json::object(), {}, "Listed the open apps"},
      {"wait", {{"duration", 2}}, {}, "Waited 2 seconds"},
      {"wait", {{"duration", 0.5}}, {}, "Waited 0.5 seconds"},
      {"wait", Json::object(), {}, "Waited 1 second"},
      {"wait", {{"duration", 600}}, {}, "Waited 10 seconds"},
      {"wait", {{"duration", -3}}, {}, "Waited 0 seconds"},
      {"code_check", Json::object(), {}, "Checked the coding tools"},
      {"code_start",
       {{"folder", "~/src/app"}, {"prompt", "fix it"}},
       {{"tool", "claude"}, {"folder", "/home/pat/src/app"}},
       "Started a coding task with Claude Code in ~/src/app"},
      // a refusal names the tool asked for when there is one of that name, never the folder
      {"code_start",
       {{"folder", "/srv/x"}, {"tool", "Codex"}},
       {},
       "Started a coding task with Codex",
       Error("Tolvin", 22, "That folder isn't allowed on this computer.")},
      {"code_start",
       {{"folder", "~/hunter2"}, {"tool", "hunter2"}},
       {},
       "Started a coding task",
       Error("Tolvin", 21, "No coding folders are allowed on this computer yet.")},
      {"code_status", {{"jobId", "j1"}}, {}, "Checked on a coding task"},
      {"code_stop", {{"jobId", "j1"}}, {{"stopped", true}}, "Stopped a coding task"},
      {"code_stop", {{"jobId", "j1"}}, {{"stopped", false}}, "Found no coding task to stop"},
      {"p4ssw0rd-as-action",
       Json::object(),
       {},
       "Asked for an unknown action",
       Error("Tolvin", 5, "Unknown action ", QuotedInput{"p4ssw0rd-as-action"}, "")},
  };
  return cases;
}

TEST(ActivityDescriptionTest, EveryActionReadsAsPeopleSayIt) {
  for (const Case& c : everyAction()) {
    EXPECT_EQ(describeCommand(c.action, c.args, c.result, c.outcome(), kHome), c.expected)
        << c.action << " " << c.args.dump();
  }
}

// Whether any five characters in a row of `typed` are in `shown`, in any case.
bool showsPartOf(const std::string& shown, const std::string& typed) {
  const std::string lowerShown = toLower(shown), lowerTyped = toLower(typed);
  for (std::size_t i = 0; i + 5 <= lowerTyped.size(); ++i) {
    if (lowerShown.find(lowerTyped.substr(i, 5)) != std::string::npos) return true;
  }
  return false;
}

// Text the service sent never reaches the description, whole or in part: for every action,
// hostile text in every argument, its own text arguments too, leaves the words as they were.
TEST(ActivityDescriptionTest, TextFromTheServiceNeverAppearsForAnyAction) {
  const std::string secret = "Sup3rSecretPassphrase";
  for (const Case& c : everyAction()) {
    const std::string shown = describeCommand(c.action, c.args, c.result, c.outcome(), kHome);
    // Nothing of what an argument says, but the names of the keys pressed, of the app that
    // was opened and of the folder the task was given.
    for (const auto& [field, value] : c.args.items()) {
      if (!value.is_string()) continue;
      const std::string text = value.get<std::string>();
      const bool named =
          (field == "text" &&
           (c.action == "key" || c.action == "hold_key" || c.action == "left_click")) ||
          (field == "folder" && c.result.contains("folder")) ||
          (field == "tool" && !toLower(text).starts_with("hunter")) ||
          (!c.openedApp.empty() && toLower(c.openedApp).find(toLower(text)) != std::string::npos);
      if (!named) {
        EXPECT_FALSE(showsPartOf(shown, text)) << c.action << ": " << shown;
      }
    }
    Json padded = c.args;
    for (const char* field :
         {"prompt", "password", "value", "secret", "content", "jobId", "folder", "tool"}) {
      if (!padded.contains(field)) padded[field] = secret;
    }
    if (c.action == "key" || c.action == "hold_key" || c.action == "left_click") {
      // A name that presses nothing, before the others.
      padded["text"] = secret + "+" + c.args.value("text", "");
    } else if (c.action == "open_app" || c.action == "type" || !padded.contains("text")) {
      padded["text"] = std::string(c.action == "type" ? "" : secret);
    }
    if (c.action == "type") continue;  // its length is what it shows
    const std::string withSecrets = describeCommand(c.action, padded, c.result, c.outcome(), kHome);
    EXPECT_FALSE(showsPartOf(withSecrets, secret)) << c.action << ": " << withSecrets;
    EXPECT_EQ(withSecrets, c.expected) << c.action << " " << padded.dump();
  }
  for (const std::string typed :
       {"Sup3rSecretPassphrase", "correct horse battery", "line\nbreak", "\u00fcberGeheim\u00df"}) {
    const std::string shown = describeCommand("type", {{"text", typed}}, {{"ok", true}}, {}, kHome);
    EXPECT_TRUE(shown.starts_with("Typed ")) << shown;
    EXPECT_FALSE(showsPartOf(shown, typed)) << shown;
  }
}

// The history keeps the name of an action the agent knows, and no other text in its place.
TEST(ActivityDescriptionTest, OnlyKnownActionNamesAreKept) {
  for (const Case& c : everyAction()) {
    const std::string kept = historyActionName(c.action);
    EXPECT_EQ(kept, c.expected.starts_with("Asked for") ? "unknown" : c.action) << c.action;
  }
}

TEST(ActivityDescriptionTest, CodingTaskEndNamesToolAndFolder) {
  EXPECT_EQ(describeCodingTaskEnd("claude", "/home/pat/src/app", kHome),
            "Finished a coding task with Claude Code in ~/src/app");
  EXPECT_EQ(describeCodingTaskEnd("codex", "/opt/w", kHome),
            "Finished a coding task with Codex in /opt/w");
}

// An app's name stays on one short line.
TEST(ActivityDescriptionTest, AppNamesAreCutToOneLine) {
  const std::string shown =
      describeCommand("open_app", {{"text", "fire"}}, {},
                      {std::nullopt, "Fire\nfox" + std::string(200, 'x')}, kHome);
  EXPECT_EQ(shown.find('\n'), std::string::npos);
  EXPECT_LT(shown.size(), 80u);
}

}  // namespace
}  // namespace tolvin
