#include "history/activity_description.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tolvin {
namespace {

struct Case {
  std::string action;
  Json args;
  Json result;
  std::string expected;
};

const std::string kHome = "/home/pat";

// One row per action the dispatcher knows, with the variations that change the words.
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
      {"key", {{"text", "ctrl+l"}}, {}, "Pressed Ctrl+L"},
      {"key", {{"text", "cmd+shift+Return"}}, {}, "Pressed Super+Shift+Enter"},
      {"key", {{"text", "alt+f4"}}, {}, "Pressed Alt+F4"},
      {"key", {{"text", "pagedown"}, {"repeat", 3}}, {}, "Pressed Page Down 3 times"},
      {"key", {{"text", "ctrl++"}}, {}, "Pressed Ctrl++"},
      {"key", {{"text", "escape"}}, {}, "Pressed Esc"},
      {"hold_key", {{"text", "shift"}}, {}, "Held Shift"},
      {"scroll",
       {{"coordinate", {640, 360}}, {"scroll_direction", "up"}, {"scroll_amount", 5}},
       {},
       "Scrolled up 5 steps at 640, 360"},
      {"scroll",
       {{"coordinate", {1, 1}}, {"scroll_amount", 1}},
       {},
       "Scrolled down 1 step at 1, 1"},
      {"open_app", {{"text", "Firefox"}}, {}, "Opened Firefox"},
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
      {"code_start",
       {{"folder", "/srv/x"}, {"tool", "codex"}},
       {},
       "Started a coding task with Codex in /srv/x"},
      {"code_status", {{"jobId", "j1"}}, {}, "Checked on a coding task"},
      {"code_stop", {{"jobId", "j1"}}, {{"stopped", true}}, "Stopped a coding task"},
      {"code_stop", {{"jobId", "j1"}}, {{"stopped", false}}, "Found no coding task to stop"},
      {"no_such_action", Json::object(), {}, "Asked for the unknown action no_such_action"},
  };
  return cases;
}

TEST(ActivityDescriptionTest, EveryActionReadsAsPeopleSayIt) {
  for (const Case& c : everyAction()) {
    EXPECT_EQ(describeCommand(c.action, c.args, c.result, kHome), c.expected)
        << c.action << " " << c.args.dump();
  }
}

// Whether any five characters in a row of `typed` are in `shown`.
bool showsPartOf(const std::string& shown, const std::string& typed) {
  for (std::size_t i = 0; i + 5 <= typed.size(); ++i) {
    if (shown.find(typed.substr(i, 5)) != std::string::npos) return true;
  }
  return false;
}

// What was typed (or asked of a coding tool) never reaches the description, whole or in part:
// for every action, neither its own such arguments nor such text sent along with it.
TEST(ActivityDescriptionTest, TypedTextNeverAppearsForAnyAction) {
  const std::string secret = "Sup3rSecretPassphrase";
  for (const Case& c : everyAction()) {
    const std::string shown = describeCommand(c.action, c.args, c.result, kHome);
    // The arguments that carry what a person could have typed: the text typed, a coding
    // task's prompt.
    for (const char* field : {c.action == "type" ? "text" : "prompt", "prompt"}) {
      if (c.args.contains(field)) {
        EXPECT_FALSE(showsPartOf(shown, c.args[field].get<std::string>()))
            << c.action << ": " << shown;
      }
    }
    Json padded = c.args;
    for (const char* field : {"prompt", "password", "value", "secret", "content"}) {
      if (!padded.contains(field)) padded[field] = secret;
    }
    if (c.action == "type") padded["text"] = secret;
    const std::string withSecrets = describeCommand(c.action, padded, c.result, kHome);
    EXPECT_FALSE(showsPartOf(withSecrets, secret)) << c.action << ": " << withSecrets;
    if (c.action != "type") {
      EXPECT_EQ(withSecrets, c.expected) << c.action << " " << c.args.dump();
    }
  }
  for (const std::string typed :
       {"Sup3rSecretPassphrase", "correct horse battery", "line\nbreak", "\u00fcberGeheim\u00df"}) {
    const std::string shown = describeCommand("type", {{"text", typed}}, {{"ok", true}}, kHome);
    EXPECT_TRUE(shown.starts_with("Typed ")) << shown;
    EXPECT_FALSE(showsPartOf(shown, typed)) << shown;
  }
}

TEST(ActivityDescriptionTest, CodingTaskEndNamesToolAndFolder) {
  EXPECT_EQ(describeCodingTaskEnd("claude", "/home/pat/src/app", kHome),
            "Finished a coding task with Claude Code in ~/src/app");
  EXPECT_EQ(describeCodingTaskEnd("codex", "/opt/w", kHome),
            "Finished a coding task with Codex in /opt/w");
}

// Texts from the service stay on one short line.
TEST(ActivityDescriptionTest, ServiceTextsAreCutToOneLine) {
  const std::string shown =
      describeCommand("open_app", {{"text", "Fire\nfox" + std::string(200, 'x')}}, {}, kHome);
  EXPECT_EQ(shown.find('\n'), std::string::npos);
  EXPECT_LT(shown.size(), 80u);
}

}  // namespace
}  // namespace tolvin
