/*
 * Checks how a single line of a coding tool's JSON output becomes activity lines, a result and a
 * cost. The tests pass literal lines to interpretLine, or a tool's name and input to describe, and
 * compare what comes back, so no process is started. Claude and Codex wrap their messages
 * differently and are tested apart. Input that is not JSON, or not an object, yields no activity
 * lines instead of an error.
 */
#include "coder/interpretation.h"

#include <gtest/gtest.h>

namespace tolvin {
namespace {

// Paths inside this folder are shown relative to it, also when just one of the two is written with
// a leading /private.
const std::string kFolder = "/home/p/proj";

// Keeps only the activity lines; tests of the result or the cost call interpretLine themselves.
std::vector<std::string> linesOf(const std::string& tool, const std::string& line) {
  return interpretLine(tool, kFolder, line).lines;
}

TEST(InterpretationTest, ClaudeActivityLines) {
  struct Case {
    const char* name;
    std::string line;
    std::vector<std::string> lines;
  };
  // Exactly at the limit: 140 characters pass unchanged, and one more is replaced by an ellipsis.
  const std::string a140(140, 'a');
  // White space is trimmed and a line break inside becomes one space. Text that is empty from the
  // start adds no line, but text that only becomes empty by trimming still adds an empty one. A
  // single malformed block discards the lines of the whole message, including those of good blocks
  // before it.
  const std::vector<Case> cases = {
      {"text",
       R"({"type":"assistant","message":{"content":[{"type":"text","text":" hi\nthere "}]}})",
       {"hi there"}},
      {"140 characters stay whole",
       R"({"type":"assistant","message":{"content":[{"type":"text","text":")" + a140 + R"("}]}})",
       {a140}},
      {"141 are cut",
       R"({"type":"assistant","message":{"content":[{"type":"text","text":")" + a140 + R"(b"}]}})",
       {a140 + "\u2026"}},
      {"only white space gives an empty line",
       R"({"type":"assistant","message":{"content":[{"type":"text","text":"  \n "}]}})",
       {""}},
      {"empty text adds nothing",
       R"({"type":"assistant","message":{"content":[{"type":"text","text":""}]}})",
       {}},
      {"tool use without a name",
       R"({"type":"assistant","message":{"content":[{"type":"tool_use","input":{}}]}})",
       {""}},
      {"blocks in order",
       R"({"type":"assistant","message":{"content":[{"type":"tool_use","name":"TodoWrite"},{"type":"thinking"},{"type":"text","text":"x"}]}})",
       {"Planned the steps", "x"}},
      {"a block that is not a map spoils the message",
       R"({"type":"assistant","message":{"content":[{"type":"text","text":"x"},3]}})",
       {}},
      {"content not a list", R"({"type":"assistant","message":{"content":"x"}})", {}},
      {"not JSON", "{nope", {}},
      {"not an object", "[1]", {}},
      {"other type", R"({"type":"user","message":{"content":[{"type":"text","text":"x"}]}})", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(linesOf("claude", c.line), c.lines) << c.name;
}

TEST(InterpretationTest, DescribeToolUses) {
  struct Case {
    std::string name;
    Json input;
    std::string line;
  };
  // A file_path that is not text falls back to path, as the MultiEdit case with 3 shows, and url
  // is preferred to query. In a command the folder is cut out wherever it occurs as a whole name,
  // so /home/p/projx stays. A tool that is not known is described by its bare name.
  const std::vector<Case> cases = {
      {"Write", {{"file_path", "/private/home/p/proj/a.txt"}}, "Wrote a.txt"},
      {"Read", {{"file_path", "/home/p/other/b.txt"}}, "Read /home/p/other/b.txt"},
      {"Edit", {{"path", "/home/p/proj/src/x.c"}}, "Edited src/x.c"},
      {"MultiEdit", {{"file_path", 3}, {"path", "/home/p/proj/y"}}, "Edited y"},
      {"Bash",
       {{"command", "cat /home/p/proj/a.txt /private/home/p/proj/b && ls /home/p/projx"}},
       "Ran cat a.txt b && ls /home/p/projx"},
      {"Grep", {{"pattern", "TODO\nFIXME"}}, "Searched TODO FIXME"},
      {"WebFetch", {{"url", "https://x.example"}, {"query", "q"}}, "Looked up https://x.example"},
      {"WebSearch", {{"query", "libsecret"}}, "Looked up libsecret"},
      {"WebSearch", Json::object(), "Looked up "},
      {"mcp__thing", Json::object(), "mcp__thing"},
  };
  for (const auto& c : cases) EXPECT_EQ(describe(c.name, c.input, kFolder), c.line) << c.name;
  EXPECT_EQ(folderRelative("/home/p/proj/a", "/private/home/p/proj"), "a");
}

TEST(InterpretationTest, ClaudeResultAndCost) {
  struct Case {
    const char* name;
    std::string line;
    // Kept apart from the text, so that "leave the earlier result alone" differs from "set it to
    // nothing".
    bool setsResult;
    std::string result;
    std::optional<double> cost;
  };
  // A result message sets the cost even when it names none, which clears an earlier value. Errors
  // are joined with "; " and count only if the list holds nothing but texts.
  const std::vector<Case> cases = {
      {"result wins over errors",
       R"({"type":"result","result":"done","errors":["e"],"total_cost_usd":0.5})", true, "done",
       0.5},
      {"errors alone", R"({"type":"result","errors":["a","b"]})", true,
       "Stopped with an error: a; b", std::nullopt},
      {"neither: result unchanged, cost cleared", R"({"type":"result"})", false, "", std::nullopt},
      {"errors not all texts", R"({"type":"result","errors":["a",1]})", false, "", std::nullopt},
  };
  for (const auto& c : cases) {
    const Interpreted got = interpretLine("claude", kFolder, c.line);
    EXPECT_TRUE(got.lines.empty()) << c.name;
    EXPECT_EQ(got.setsResult, c.setsResult) << c.name;
    EXPECT_EQ(got.result, c.result) << c.name;
    EXPECT_TRUE(got.setsCost) << c.name;
    EXPECT_EQ(got.cost, c.cost) << c.name;
  }
}

TEST(InterpretationTest, CodexItems) {
  EXPECT_EQ(
      linesOf(
          "codex",
          R"({"type":"item.completed","item":{"type":"command_execution","command":"make\ntest"}})"),
      std::vector<std::string>{"Ran make test"});
  // A missing command leaves just the verb, not an error.
  EXPECT_EQ(linesOf("codex", R"({"type":"item.completed","item":{"type":"command_execution"}})"),
            std::vector<std::string>{"Ran "});
  // Six changed files, of which the line names the first four.
  Json six = {{"type", "item.completed"},
              {"item", {{"type", "file_change"}, {"changes", Json::array()}}}};
  for (int i = 1; i <= 6; ++i) {
    six["item"]["changes"].push_back({{"path", kFolder + "/f" + std::to_string(i)}});
  }
  EXPECT_EQ(linesOf("codex", six.dump()), std::vector<std::string>{"Changed f1, f2, f3, f4"});
  EXPECT_EQ(
      linesOf(
          "codex",
          R"({"type":"item.completed","item":{"type":"file_change","changes":[{"kind":"add"}]}})"),
      std::vector<std::string>{"Changed "});
  // Only completed items count, so a command announced at its start is not listed twice.
  EXPECT_EQ(linesOf("codex",
                    R"({"type":"item.started","item":{"type":"command_execution","command":"x"}})"),
            std::vector<std::string>{});

  // An agent message serves as activity line and result at once; it leaves the cost untouched.
  const Interpreted message =
      interpretLine("codex", kFolder,
                    R"({"type":"item.completed","item":{"type":"agent_message","text":")" +
                        std::string(150, 'z') + R"("}})");
  EXPECT_EQ(message.lines, std::vector<std::string>{std::string(140, 'z') + "\u2026"});
  EXPECT_TRUE(message.setsResult);
  EXPECT_EQ(message.result, std::string(150, 'z'));  // the result is kept whole
  EXPECT_FALSE(message.setsCost);
}

}  // namespace
}  // namespace tolvin
