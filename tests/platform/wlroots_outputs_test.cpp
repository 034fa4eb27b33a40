// The agent's output on a wlroots compositor (sway headless) in the layouts people have: scaled
// and turned outputs, outputs on every side, none at the origin, one plugged in at the origin
// while the agent runs. In each, a screenshot shows the witness of the agent's output upright
// and whole, and clicks at nine points of the picture, corners included, land on that witness
// where the picture showed them.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <map>
#include <thread>

#include "agent/screen.h"
#include "core/error.h"
#include "core/sleeper.h"
#include "platform/linux/wlroots_session.h"
#include "platform/remote_display.h"
#include "platform/remote_sessions.h"
#include "support/picture.h"
#include "support/scoped_env.h"
#include "support/sway_desktop.h"
#include "support/witness_events.h"

namespace tolvin {
namespace {

using namespace std::chrono_literals;
using testing::SwayDesktop;
using testing::TestWindow;

// Each output's witness has a fourth quarter of its own, so a picture tells which it shows.
const std::map<std::string, std::array<int, 3>> kMarks = {
    {"HEADLESS-1", {255, 255, 255}}, {"HEADLESS-2", {255, 255, 0}}, {"HEADLESS-3", {255, 0, 255}}};

std::string markArgument(const std::string& output) {
  const auto& m = kMarks.at(output);
  return std::to_string(m[0]) + "," + std::to_string(m[1]) + "," + std::to_string(m[2]);
}

// What input sent before a step's screenshot does.
enum class Before {
  kNothing,
  kLandsAsShown,  // lands on the last picture's output, where that picture showed it
  kRefused,       // the output the last picture showed changed: it fails, and nothing arrives
};

struct Step {
  const char* name;
  std::vector<std::vector<std::string>> commands;  // swaymsg's, in order
  const char* shows;                               // the agent's output then
  Before before = Before::kNothing;
  bool plugs = false;  // an output is created first, as a monitor plugged in
};

struct Group {
  const char* name;
  int outputs;  // at the start, HEADLESS-1 first
  std::vector<Step> steps;
};

void PrintTo(const Group& g, std::ostream* os) {
  *os << g.name;
}

std::vector<std::string> output(const std::string& name, const std::string& settings) {
  std::vector<std::string> command = {"output", name};
  std::size_t at = 0;
  while (at < settings.size()) {
    const std::size_t end = settings.find(' ', at);
    command.push_back(settings.substr(at, end - at));
    at = end == std::string::npos ? settings.size() : end + 1;
  }
  return command;
}

const Group kGroups[] = {
    {"OneOutputScaledTurnedMovedThenOnePluggedAtTheOrigin",
     1,
     {
         {"scale 1", {}, "HEADLESS-1"},
         // The compositor's copies then come in XRGB2101010, not XRGB8888.
         {"ten bits a colour", {output("HEADLESS-1", "render_bit_depth 10")}, "HEADLESS-1"},
         {"scale 1.5", {output("HEADLESS-1", "scale 1.5")}, "HEADLESS-1", Before::kRefused},
         {"scale 2", {output("HEADLESS-1", "scale 2")}, "HEADLESS-1"},
         {"turned 90",
          {output("HEADLESS-1", "scale 1 transform 90")},
          "HEADLESS-1",
          Before::kRefused},
         {"turned 180", {output("HEADLESS-1", "transform 180")}, "HEADLESS-1"},
         {"turned 270", {output("HEADLESS-1", "transform 270")}, "HEADLESS-1"},
         {"flipped", {output("HEADLESS-1", "transform flipped")}, "HEADLESS-1"},
         {"flipped and turned 90", {output("HEADLESS-1", "transform flipped-90")}, "HEADLESS-1"},
         {"flipped and turned 180", {output("HEADLESS-1", "transform flipped-180")}, "HEADLESS-1"},
         {"flipped and turned 270", {output("HEADLESS-1", "transform flipped-270")}, "HEADLESS-1"},
         {"alone at 1920,0",
          {output("HEADLESS-1", "transform normal position 1920 0")},
          "HEADLESS-1"},
         {"one plugged in at the origin",
          {output("HEADLESS-2", "position 0 0")},
          "HEADLESS-2",
          Before::kLandsAsShown,
          true},
         {"the first moved below it",
          {output("HEADLESS-1", "position 0 1080")},
          "HEADLESS-2",
          Before::kLandsAsShown},
     }},
    {"TwoOutputsOnEachSideAndNoneAtTheOrigin",
     2,
     {
         {"right",
          {output("HEADLESS-1", "position 0 0"), output("HEADLESS-2", "position 1920 0")},
          "HEADLESS-1"},
         {"left", {output("HEADLESS-2", "position -1920 0")}, "HEADLESS-1"},
         {"below", {output("HEADLESS-2", "position 0 1080")}, "HEADLESS-1"},
         {"above", {output("HEADLESS-2", "position 0 -1080")}, "HEADLESS-1"},
         {"none at the origin, bottoms aligned",
          {output("HEADLESS-2", "position 1920 0 mode 2560x1440"),
           output("HEADLESS-1", "position 0 360")},
          "HEADLESS-1"},
         {"none at the origin, as near on both sides: the left",
          {output("HEADLESS-1", "position 1920 0"), output("HEADLESS-2", "position -1920 0")},
          "HEADLESS-2"},
     }},
    {"ThreeOutputsOnEachSide",
     3,
     {
         {"right",
          {output("HEADLESS-1", "position 0 0"), output("HEADLESS-2", "position 1920 0"),
           output("HEADLESS-3", "position 3840 0")},
          "HEADLESS-1"},
         {"left",
          {output("HEADLESS-2", "position -1920 0"), output("HEADLESS-3", "position -3840 0")},
          "HEADLESS-1"},
         {"below",
          {output("HEADLESS-2", "position 0 1080"), output("HEADLESS-3", "position 0 2160")},
          "HEADLESS-1"},
         {"above",
          {output("HEADLESS-2", "position 0 -1080"), output("HEADLESS-3", "position 0 -2160")},
          "HEADLESS-1"},
         {"the origin's in the middle",
          {output("HEADLESS-3", "position -1920 0"), output("HEADLESS-1", "position 1920 0"),
           output("HEADLESS-2", "position 0 0")},
          "HEADLESS-2"},
     }},
};

// A decoded screenshot.
struct Picture {
  std::vector<std::uint8_t> rgb;
  int width = 0, height = 0;

  std::array<int, 3> colourAt(int x, int y) const {
    const std::size_t at = (std::size_t(y) * width + std::size_t(x)) * 3;
    return {rgb[at] > 128 ? 255 : 0, rgb[at + 1] > 128 ? 255 : 0, rgb[at + 2] > 128 ? 255 : 0};
  }
  // The witness with this mark, upright and covering the picture exactly: its quarters at
  // their corners and its halves meeting at the middle.
  bool showsWitness(const std::array<int, 3>& mark, std::string& why) const {
    if (rgb.empty()) {
      why = "no picture";
      return false;
    }
    const std::array<int, 3> red{255, 0, 0}, green{0, 255, 0}, blue{0, 0, 255};
    const int w = width, h = height, in = 3, beside = 6;
    const struct {
      int x, y;
      std::array<int, 3> colour;
    } samples[] = {
        {in, in, red},
        {w - 1 - in, in, green},
        {in, h - 1 - in, blue},
        // Beside the text entry in the last quarter's corner.
        {w - 1 - in, 5 * h / 8, mark},
        {5 * w / 8, h - 1 - in, mark},
        {w / 2 - beside, h / 4, red},
        {w / 2 + beside, h / 4, green},
        {w / 4, h / 2 - beside, red},
        {w / 4, h / 2 + beside, blue},
        {3 * w / 4, h / 2 + beside, mark},
    };
    for (const auto& s : samples) {
      const auto seen = colourAt(s.x, s.y);
      if (seen != s.colour) {
        why = "at " + std::to_string(s.x) + "," + std::to_string(s.y) + " of " + std::to_string(w) +
              "x" + std::to_string(h) + ": " + std::to_string(seen[0]) + "," +
              std::to_string(seen[1]) + "," + std::to_string(seen[2]);
        return false;
      }
    }
    return true;
  }
};

SwayDesktop::Output outputNamed(const SwayDesktop& sway, const std::string& name) {
  for (const auto& o : sway.outputs()) {
    if (o.name == name) return o;
  }
  throw std::runtime_error("no output " + name);
}

// Screenshots until one shows the witness of `output` as the compositor has it now, in its
// proportions and size (the session hears of a change a moment after the compositor's IPC
// answered, and the witness redraws); the last one taken.
Picture screenshotShowing(Screen& screen, const SwayDesktop& sway, const std::string& output,
                          std::string& why) {
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  Picture p;
  do {
    try {
      const Screen::Picture shot = screen.capture(std::nullopt);
      p.rgb = testing::decodePicture(shot.base64, p.width, p.height);
      const SwayDesktop::Output placed = outputNamed(sway, output);
      if (p.showsWitness(kMarks.at(output), why)) {
        if (std::abs(screen.scale * p.width - placed.width) < 0.01) return p;
        why = "a picture of " + std::to_string(screen.scale * p.width) + " points wide";
      }
    } catch (const Error& e) {
      why = e.what();  // an output going away under a copy
    }
    std::this_thread::sleep_for(50ms);  // the compositor's redrawing
  } while (std::chrono::steady_clock::now() < deadline);
  return p;
}

class WlrootsOutputsTest : public ::testing::TestWithParam<Group> {
 protected:
  void SetUp() override {
    env_.set("WAYLAND_DISPLAY", testing::valueOf(sway_.environment(), "WAYLAND_DISPLAY"));
    env_.set("XDG_RUNTIME_DIR", testing::valueOf(sway_.environment(), "XDG_RUNTIME_DIR"));
    // The session, and its pointer, before the witnesses: sway headless (pixman) may leave a
    // fullscreen window of one output unpainted when the seat's first pointer comes after it
    // was mapped beside another output's (its own screen copies show it so too).
    sessions_.session();
    addWitness("HEADLESS-1");
    for (int i = 1; i < GetParam().outputs; ++i) addWitness(sway_.createOutput());
  }

  void addWitness(const std::string& output) {
    ASSERT_TRUE(kMarks.count(output)) << output;
    witnesses_[output] = sway_.witness(output, markArgument(output));
    ASSERT_TRUE(witnesses_[output]);
  }

  // The layout as the compositor tells it, for a failure's message.
  std::string layout() const {
    std::string text = "\nthe outputs:";
    for (const auto& o : sway_.outputs()) {
      text += "\n  " + o.name + " " + std::to_string(o.width) + "x" + std::to_string(o.height) +
              " at " + std::to_string(o.x) + "," + std::to_string(o.y) + " " + o.transform +
              " scale " + std::to_string(o.scale);
    }
    return text;
  }

  // Clicks at a point of the last picture: the witness of `output` alone sees it, at the point
  // the picture showed (to a quarter of a point: motion is sent finer than that).
  void expectClickLands(const std::string& output, double x, double y,
                        const SwayDesktop::Output& placed) {
    for (auto& [name, w] : witnesses_) w->clear();
    screen_.click(screen_.point(std::vector<double>{x, y}), 0);
    TestWindow& w = *witnesses_.at(output);
    ASSERT_TRUE(testing::seen(w, {{"event", "release"}, {"button", 1}}))
        << "picture " << x << "," << y << testing::printed(w);
    const auto presses = testing::eventsLike(w, {{"event", "press"}});
    ASSERT_EQ(presses.size(), 1u) << testing::printed(w);
    const double wantX = std::min(x * screen_.scale, placed.width - 1.0);
    const double wantY = std::min(y * screen_.scale, placed.height - 1.0);
    EXPECT_NEAR(presses[0]["at"][0].get<double>(), wantX, 0.25)
        << "picture " << x << "," << y << testing::printed(w);
    EXPECT_NEAR(presses[0]["at"][1].get<double>(), wantY, 0.25)
        << "picture " << x << "," << y << testing::printed(w);
    for (const auto& [name, other] : witnesses_) {
      if (name != output) {
        EXPECT_EQ(testing::seenCount(*other, {{"event", "press"}}), 0) << name;
      }
    }
  }

  SwayDesktop sway_;
  testing::ScopedEnv env_;
  std::map<std::string, std::unique_ptr<TestWindow>> witnesses_;
  RemoteSessions sessions_{startWlrootsSession};
  WlrootsKeymap keymap_;
  RemoteDisplay display_{sessions_, keymap_, std::chrono::steady_clock::now};
  Screen screen_{display_, RealSleeper::shared(), DesktopSession::wayland};
};

TEST_P(WlrootsOutputsTest, TheScreenshotShowsTheAgentsOutputUprightAndClicksLandOnIt) {
  std::optional<std::string> shown;  // the output the last picture showed
  int lastWidth = 0, lastHeight = 0;
  SwayDesktop::Output shownPlace;
  for (const Step& step : GetParam().steps) {
    SCOPED_TRACE(step.name);
    if (step.plugs) addWitness(sway_.createOutput());
    for (const auto& command : step.commands) sway_.swaymsg(command);

    if (step.before != Before::kNothing) {
      ASSERT_TRUE(shown);
      for (auto& [name, w] : witnesses_) w->clear();
      if (step.before == Before::kRefused) {
        // Until the session has heard of the change, the click would still be right.
        const auto now = outputNamed(sway_, *shown);
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        while (display_.frame() && display_.frame()->width != now.width &&
               std::chrono::steady_clock::now() < deadline) {
          std::this_thread::sleep_for(20ms);
        }
        try {
          screen_.click(screen_.point(std::vector<double>{lastWidth / 2.0, lastHeight / 2.0}), 0);
          ADD_FAILURE() << "a click meant for a picture of an output since changed was sent";
        } catch (const Error& e) {
          EXPECT_NE(e.message().find("take a screenshot again"), std::string::npos) << e.what();
        }
        std::this_thread::sleep_for(100ms);  // what would have come, had it been sent
        for (const auto& [name, w] : witnesses_) {
          EXPECT_EQ(testing::seenCount(*w, {{"event", "press"}}), 0) << name;
        }
      } else {
        expectClickLands(*shown, lastWidth / 2.0, lastHeight / 2.0, shownPlace);
      }
    }

    std::string why;
    const Picture picture = screenshotShowing(screen_, sway_, step.shows, why);
    ASSERT_TRUE(picture.showsWitness(kMarks.at(step.shows), why)) << why << layout();
    const SwayDesktop::Output placed = outputNamed(sway_, step.shows);
    // The whole output, in its proportions.
    EXPECT_NEAR(picture.height, double(picture.width) * placed.height / placed.width, 1.0);
    EXPECT_NEAR(screen_.scale * picture.width, placed.width, 0.01);
    shown = step.shows;
    shownPlace = placed;
    lastWidth = picture.width;
    lastHeight = picture.height;

    const int right = picture.width - 1, bottom = picture.height - 1;
    for (const int y : {0, picture.height / 2, bottom}) {
      for (const int x : {0, picture.width / 2, right}) {
        expectClickLands(step.shows, x, y, placed);
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Layouts, WlrootsOutputsTest, ::testing::ValuesIn(kGroups),
                         [](const auto& info) { return std::string(info.param.name); });

// The agent's output changed after a screenshot (scaled, turned, resized, or another output
// now the agent's): a zoom into a region of that picture would show another part of the screen
// than the one it names, so it fails saying to take a screenshot again, and input fails as
// before (or lands where the picture showed it, on the picture's output that only moved);
// neither that zoom nor a zoom of the whole screen changes what input means. After a new
// screenshot, zooms and clicks are of the screen as it is. (sway 1.7 cannot unplug a headless
// output: `output disable` leaves it on.)
struct Change {
  const char* name;
  int outputs;  // HEADLESS-1 at the origin, the second right of it
  std::vector<std::vector<std::string>> commands;
  const char* shows;        // the agent's output after it
  bool inputLands = false;  // input for the last picture still lands where it showed
};

void PrintTo(const Change& c, std::ostream* os) {
  *os << c.name;
}

const Change kChanges[] = {
    {"Scaled", 1, {output("HEADLESS-1", "scale 2")}, "HEADLESS-1"},
    {"Turned", 1, {output("HEADLESS-1", "transform 90")}, "HEADLESS-1"},
    {"Resized", 1, {output("HEADLESS-1", "mode 1280x720")}, "HEADLESS-1"},
    {"AnotherNowAtTheOrigin",
     2,
     {output("HEADLESS-1", "position 3840 0"), output("HEADLESS-2", "position 0 0")},
     "HEADLESS-2",
     true},
};

class WlrootsZoomTest : public ::testing::TestWithParam<Change> {
 protected:
  void SetUp() override {
    env_.set("WAYLAND_DISPLAY", testing::valueOf(sway_.environment(), "WAYLAND_DISPLAY"));
    env_.set("XDG_RUNTIME_DIR", testing::valueOf(sway_.environment(), "XDG_RUNTIME_DIR"));
    sessions_.session();  // before the witnesses, as in WlrootsOutputsTest
    witnesses_["HEADLESS-1"] = sway_.witness("HEADLESS-1", markArgument("HEADLESS-1"));
    if (GetParam().outputs > 1) {
      const std::string second = sway_.createOutput();
      sway_.swaymsg(output(second, "position 1920 0"));
      witnesses_[second] = sway_.witness(second, markArgument(second));
    }
    for (const auto& [name, w] : witnesses_) ASSERT_TRUE(w) << name;
  }

  Picture zoom(const std::optional<std::vector<double>>& region) {
    Picture p;
    const Screen::Picture shot = screen_.capture(region);
    p.rgb = testing::decodePicture(shot.base64, p.width, p.height);
    return p;
  }

  // A click at the middle of the last screenshot: whether it was sent (else it failed saying
  // to take a screenshot again, and nothing arrived).
  bool clickSent(int width, int height) {
    for (auto& [name, w] : witnesses_) w->clear();
    try {
      screen_.click(screen_.point(std::vector<double>{width / 2.0, height / 2.0}), 0);
      return true;
    } catch (const Error& e) {
      EXPECT_NE(e.message().find("take a screenshot again"), std::string::npos) << e.what();
    }
    std::this_thread::sleep_for(100ms);  // what would have come, had it been sent
    for (const auto& [name, w] : witnesses_) {
      EXPECT_EQ(testing::seenCount(*w, {{"event", "press"}}), 0) << name;
    }
    return false;
  }

  SwayDesktop sway_;
  testing::ScopedEnv env_;
  std::map<std::string, std::unique_ptr<TestWindow>> witnesses_;
  RemoteSessions sessions_{startWlrootsSession};
  WlrootsKeymap keymap_;
  RemoteDisplay display_{sessions_, keymap_, std::chrono::steady_clock::now};
  Screen screen_{display_, RealSleeper::shared(), DesktopSession::wayland};
};

TEST_P(WlrootsZoomTest, AZoomIntoAPictureOfAChangedOutputFailsUntilTheNextScreenshot) {
  const Picture before = zoom(std::nullopt);
  std::string why;
  ASSERT_TRUE(before.showsWitness(kMarks.at("HEADLESS-1"), why)) << why;
  const double scale = screen_.scale;
  const std::vector<double> topLeft = {0, 0, before.width / 2.0, before.height / 2.0};
  for (const auto& command : GetParam().commands) sway_.swaymsg(command);

  // Until the session has heard of the change, the zoom would still be right.
  std::optional<std::string> refused;
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (!refused && std::chrono::steady_clock::now() < deadline) {
    try {
      zoom(topLeft);
      std::this_thread::sleep_for(20ms);
    } catch (const Error& e) {
      refused = e.message();
    }
  }
  ASSERT_TRUE(refused) << "a zoom into a picture of an output since changed was made";
  EXPECT_NE(refused->find("take a screenshot again"), std::string::npos) << *refused;
  const auto expectInputAsBefore = [&] {
    EXPECT_EQ(clickSent(before.width, before.height), GetParam().inputLands);
    if (GetParam().inputLands) {
      EXPECT_TRUE(testing::seen(*witnesses_.at("HEADLESS-1"), {{"event", "release"}}));
    }
  };
  expectInputAsBefore();
  // The whole screen as it is now, which changes nothing later coordinates mean.
  const Picture whole = zoom(std::vector<double>{0, 0, 1});
  EXPECT_GT(whole.width, 0);
  EXPECT_EQ(screen_.scale, scale);
  expectInputAsBefore();

  // A new screenshot: the zoom shows its top left quarter, the witness's red one, and clicks
  // land.
  const Picture after = screenshotShowing(screen_, sway_, GetParam().shows, why);
  ASSERT_TRUE(after.showsWitness(kMarks.at(GetParam().shows), why)) << why;
  const Picture quarter = zoom(std::vector<double>{0, 0, after.width / 2.0, after.height / 2.0});
  for (const auto& [x, y] : {std::pair{3, 3}, std::pair{quarter.width - 4, quarter.height - 4},
                             std::pair{quarter.width / 2, quarter.height / 2}}) {
    EXPECT_EQ(quarter.colourAt(x, y), (std::array{255, 0, 0})) << x << "," << y;
  }
  EXPECT_TRUE(clickSent(after.width, after.height));
  EXPECT_TRUE(testing::seen(*witnesses_.at(GetParam().shows), {{"event", "release"}}));
}

INSTANTIATE_TEST_SUITE_P(Changes, WlrootsZoomTest, ::testing::ValuesIn(kChanges),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tolvin
