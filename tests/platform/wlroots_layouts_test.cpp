// The agent's keyboard on a wlroots compositor (sway headless) whose seat has a layout other
// than US: French, German, Russian, set at the start or while the agent runs, and US with
// Russian switched on. Its text of punctuation, accents and the layout's own letters arrives
// exactly, key combinations reach the window as the keys they name (ctrl+c with Russian too),
// and nothing stays held afterwards.
#include <gtest/gtest.h>

#include "core/args.h"
#include "platform/linux/wayland_desktop.h"
#include "platform/linux/wlroots_session.h"
#include "platform/linux/workspace_wlroots.h"
#include "support/scoped_env.h"
#include "support/sway_desktop.h"
#include "support/test_agent.h"
#include "support/witness_events.h"

namespace tolvin {
namespace {

using testing::printed;
using testing::seen;
using testing::SwayDesktop;

// Punctuation that layouts put on other levels or behind dead keys, accents, and the letters
// of French, German and Russian.
const std::string kText =
    "a$<b>c [x] {y} @|~\\^ `'\" \u00E9\u00E8\u00E0\u00E7 \u00FC\u00F6\u00E4\u00DF \u00F1 "
    "\u00C9\u00C4 \u043F\u0440\u0438\u0432\u0435\u0442 \u0401\u0451 Hello World";

// Key combinations, and the character and modifiers (c Control, s Shift, a Alt) the window
// sees of each.
struct Combination {
  const char* keys;
  const char* character;
  const char* state;
};
const Combination kCombinations[] = {
    {"ctrl+z", "z", "c"}, {"ctrl+shift+t", "T", "cs"}, {"alt+f", "f", "a"}, {"ctrl+c", "c", "c"}};

struct Seat {
  const char* name;
  std::string layouts;                          // at the compositor's start
  std::vector<std::vector<std::string>> later;  // swaymsg commands once the agent has typed
};

void PrintTo(const Seat& s, std::ostream* os) {
  *os << s.name;
}

const Seat kSeats[] = {
    {"French", "fr", {}},
    {"German", "de", {}},
    {"Russian", "ru", {}},
    {"RussianSetWhileTheAgentRuns", "", {{"input", "type:keyboard", "xkb_layout", "ru"}}},
    {"UsAndRussianWithRussianSwitchedOn",
     "us,ru",
     {{"input", "type:keyboard", "xkb_switch_layout", "1"}}},
};

class WlrootsLayoutsTest : public ::testing::TestWithParam<Seat> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(witness_);
    env_.set("WAYLAND_DISPLAY", testing::valueOf(sway_.environment(), "WAYLAND_DISPLAY"));
    env_.set("XDG_RUNTIME_DIR", testing::valueOf(sway_.environment(), "XDG_RUNTIME_DIR"));
  }

  // Every key the window saw pressed was let go as often.
  void expectNothingHeld() { EXPECT_EQ(testing::stillHeld(*witness_), "") << printed(*witness_); }

  SwayDesktop sway_{{.keyboardLayout = GetParam().layouts}};
  std::unique_ptr<testing::TestWindow> witness_ = sway_.witness();
  testing::ScopedEnv env_;
  // The agent as the application makes it on a wlroots desktop, each command run as the poll
  // loop runs it.
  WaylandDesktop desktop_{
      startWlrootsSession, std::make_unique<WlrootsKeymap>(),    std::chrono::steady_clock::now,
      launchHere,          std::make_unique<WlrootsWorkspace>(), wlrootsProtocolsOffered};
  testing::TestAgent agent_{desktop_.display(), desktop_.workspace(), desktop_.actionPermissions()};
};

TEST_P(WlrootsLayoutsTest, TextAndKeyCombinationsArriveAsAskedAndNothingIsHeld) {
  testing::TestWindow& w = *witness_;
  agent_.run("left_click", {{"coordinate", Json::array({100, 100})}});
  ASSERT_TRUE(seen(w, {{"event", "release"}, {"button", 1}})) << printed(w);
  // Twice: before and after the layout changes, when one does while the agent runs.
  std::string typed;
  for (int round = 0; round < (GetParam().later.empty() ? 1 : 2); ++round) {
    SCOPED_TRACE(round == 0 ? "at the start" : "after the layout changed");
    if (round == 1) {
      for (const auto& command : GetParam().later) sway_.swaymsg(command);
    }
    w.clear();
    agent_.run("type", {{"text", kText}});
    typed += kText;
    EXPECT_TRUE(seen(w, {{"event", "text"}, {"text", typed}})) << printed(w);

    for (const Combination& c : kCombinations) {
      SCOPED_TRACE(c.keys);
      w.clear();
      agent_.run("key", {{"text", c.keys}});
      EXPECT_TRUE(seen(w, {{"event", "keyup"}, {"char", c.character}})) << printed(w);
      EXPECT_EQ(testing::eventsLike(w, {{"event", "key"}, {"char", c.character}}).size(), 1u)
          << printed(w);
      EXPECT_TRUE(seen(w, {{"event", "key"}, {"char", c.character}, {"state", c.state}}))
          << printed(w);
      expectNothingHeld();
    }
    // The shortcuts changed no text (ctrl+z undoes, but the entry keeps no history).
    w.clear();
    agent_.run("key", {{"text", "End"}});
    agent_.run("key", {{"text", "b"}});
    typed += "b";
    EXPECT_TRUE(seen(w, {{"event", "key"}, {"char", "b"}, {"state", ""}})) << printed(w);
    EXPECT_TRUE(seen(w, {{"event", "text"}, {"text", typed}})) << printed(w);
    expectNothingHeld();
  }
}

INSTANTIATE_TEST_SUITE_P(Seats, WlrootsLayoutsTest, ::testing::ValuesIn(kSeats),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tolvin
