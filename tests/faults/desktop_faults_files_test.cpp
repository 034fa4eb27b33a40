// The files Tolvin reads at start, broken in the ways a disk, another program or a person break
// them, while the real `tolvin` runs: the settings under `--headless`, the window's frame under
// the desktop application. Each case says what the person and the service see, and that what
// was in the file is not lost.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include "faults/desktop_session.h"

namespace tolvin {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::DesktopSession;
using testing::PrivateBus;

struct Corruption {
  const char* name;
  // Puts the broken file at `path`; `good` is what a sound file there would hold.
  std::function<void(const fs::path& path, const std::string& good)> make;
  // Whether Tolvin can still take what the file says.
  bool readable;
  // What is at the path (or set aside from it) afterwards when nothing of it was lost.
  std::function<bool(const fs::path&)> kept;
};

void writeFile(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << text;
}

// Whether the application, started as a test starts it, could write at `path`.
bool writableAsAPerson(const fs::path& path) {
  auto check = Subprocess::spawn(
      testing::runAsAPerson({.executable = "/usr/bin/test", .args = {"-w", path.string()}}));
  const auto status = check->waitFor(10s);
  return !status || status->code == 0;
}

std::string readFile(const fs::path& path) {
  std::ifstream in(path);
  return {std::istreambuf_iterator<char>(in), {}};
}

const Corruption kCorruptions[] = {
    {"Pipe",
     [](const fs::path& path, const std::string&) {
       fs::create_directories(path.parent_path());
       ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
     },
     false, [](const fs::path& p) { return fs::is_fifo(p); }},
    {"Folder",
     [](const fs::path& path, const std::string&) {
       writeFile(path / "inside", "the person's file");
     },
     false, [](const fs::path& p) { return fs::exists(p / "inside"); }},
    {"LinkToADevice",
     [](const fs::path& path, const std::string&) {
       fs::create_directories(path.parent_path());
       fs::create_symlink("/dev/zero", path);
     },
     false, [](const fs::path& p) { return fs::is_symlink(p); }},
    {"HundredMegabytes",
     [](const fs::path& path, const std::string&) {
       fs::create_directories(path.parent_path());
       std::ofstream out(path);
       const std::string block(1 << 20, 'x');
       for (int i = 0; i < 100; ++i) out << block;
     },
     false, [](const fs::path& p) { return fs::file_size(p) == 100u << 20; }},
    {"ReadOnly",
     [](const fs::path& path, const std::string& good) {
       writeFile(path, good);
       fs::permissions(path, fs::perms(0444));
       fs::permissions(path.parent_path(), fs::perms(0555));
       // Else (root let past permissions) the case would meet a file it can write.
       ASSERT_FALSE(writableAsAPerson(path));
       ASSERT_FALSE(writableAsAPerson(path.parent_path()));
     },
     true, [](const fs::path& p) { return fs::is_regular_file(p); }},
};

// Cases by name in the test's output, not as bytes.
void PrintTo(const Corruption& corruption, std::ostream* out) {
  *out << corruption.name;
}

std::string caseName(const ::testing::TestParamInfo<Corruption>& info) {
  return info.param.name;
}

// Gives the folder back to the test's clean-up.
void makeWritable(const fs::path& file) {
  std::error_code ignored;
  fs::permissions(file.parent_path(), fs::perms::owner_all, fs::perm_options::add, ignored);
}

template <typename Condition>
bool eventually(Condition condition) {
  return PrivateBus::eventually(condition);
}

// The settings, the one file that says which service the agent answers: a broken one holds up
// nothing; what it held stays on disk (in place, or set aside as settings.json.corrupt), one
// line says so, and once a sound file is put back the agent answers the service again.
class BrokenSettingsTest : public ::testing::TestWithParam<Corruption> {};

TEST_P(BrokenSettingsTest, TheAgentCarriesOnAndAnswersOnceTheFileIsSound) {
  const Corruption& corruption = GetParam();
  DesktopSession session({});
  ASSERT_TRUE(session.pair());
  const fs::path settings = session.settingsFile();
  const std::string good = Json{{"server", session.service().origin()}}.dump();
  fs::remove(settings);
  corruption.make(settings, good);
  session.start({"--headless"});

  if (!corruption.readable) {
    ASSERT_TRUE(eventually([&] {
      return session.err().text().find("settings file") != std::string::npos;
    })) << "nothing said the settings were ignored: "
        << session.err().text();
    EXPECT_TRUE(session.app().running());
    const fs::path aside = settings.string() + ".corrupt";
    EXPECT_TRUE(corruption.kept(fs::exists(aside) || fs::is_symlink(aside) ? aside : settings))
        << "what was at the settings' place is lost";
    // Besides the headless agent's own notices (no server known, so not paired; no display
    // in this session), every line is about the settings.
    for (const auto& line : session.err().ownLines()) {
      if (line.starts_with("tolvin: not paired: ") || line.starts_with("tolvin: no X display")) {
        continue;
      }
      EXPECT_NE(line.find("settings file"), std::string::npos) << line;
    }
    fs::remove_all(settings);
    writeFile(settings.string() + ".new", good);
    fs::rename(settings.string() + ".new", settings);
  }
  const Json answered = session.command("cursor_position");
  EXPECT_TRUE(answered.contains("ok")) << "the agent never answered: " << answered.dump() << "\n"
                                       << session.err().text();
  EXPECT_TRUE(corruption.kept(settings) || !corruption.readable);
  session.quitCleanly();
  if (corruption.readable) {
    EXPECT_EQ(readFile(settings), good) << "the settings were changed";
  }
  makeWritable(settings);
}

INSTANTIATE_TEST_SUITE_P(Corruptions, BrokenSettingsTest, ::testing::ValuesIn(kCorruptions),
                         caseName);

// The window's saved place and size, read as the window is built: a broken one costs only the
// place (the window opens centred), never the window itself, which shows and lets the banner
// come up for the agent's command.
class BrokenFrameTest : public ::testing::TestWithParam<Corruption> {};

TEST_P(BrokenFrameTest, TheWindowOpensAndTheBannerShowsForTheAgent) {
  const Corruption& corruption = GetParam();
  DesktopSession session({.display = true});
  ASSERT_TRUE(session.pair());
  const fs::path frame = session.frameFile();
  const std::string good = "10 20 800 600\n";
  corruption.make(frame, good);
  session.start({});

  const Json answered = session.command("cursor_position");
  EXPECT_EQ(answered["ok"], true) << "the banner never came up for the command: "
                                  << answered.dump();
  EXPECT_TRUE(session.app().running());
  session.quitCleanly();
  if (corruption.readable) {
    EXPECT_TRUE(corruption.kept(frame));
    EXPECT_EQ(readFile(frame), good) << "the saved frame was changed";
  }
  makeWritable(frame);
}

INSTANTIATE_TEST_SUITE_P(Corruptions, BrokenFrameTest, ::testing::ValuesIn(kCorruptions), caseName);

}  // namespace
}  // namespace tolvin
