#include "core/prefs.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>
#include <future>
#include <thread>

#include "core/fd.h"
#include "support/temp_dir.h"
#include "support/unsavable_settings.h"

namespace tolvin {
namespace {

namespace fs = std::filesystem;

std::string readFile(const fs::path& p) {
  std::ifstream in(p);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

mode_t modeOf(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// The settings folder as an older Tolvin made it (the usual umask), then writable by others (so
// the settings in it may be someone else's): a write leaves it the person's alone, and the
// second is set aside with what it held.
TEST(PrefsTest, AWriteMakesTheSettingsFolderThePersonsAlone) {
  testing::TempDir dir;
  const fs::path folder = dir.path() / "app";
  fs::create_directories(folder);
  ::chmod(folder.c_str(), 0755);
  EXPECT_TRUE(Prefs(folder / "settings.json").setBool("paused", true));
  EXPECT_EQ(modeOf(folder), 0700u);
  EXPECT_EQ(modeOf(folder / "settings.json"), 0600u);

  // As umask 002 leaves it, in the person's own group: tightened, and nothing of it is lost.
  ::chmod(folder.c_str(), 0775);
  EXPECT_TRUE(Prefs(folder / "settings.json").setString("pairedUser", "ann"));
  EXPECT_EQ(modeOf(folder), 0700u);
  EXPECT_TRUE(Prefs(folder / "settings.json").boolFor("paused"));

  ::chmod(folder.c_str(), 0777);
  ::testing::internal::CaptureStderr();
  EXPECT_TRUE(Prefs(folder / "settings.json").setString("server", "http://h"));
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(modeOf(folder), 0700u);
  EXPECT_NE(readFile(dir.path() / "app.unsafe" / "settings.json").find("paused"),
            std::string::npos);
  EXPECT_EQ(Prefs(folder / "settings.json").stringFor("server"), "http://h");
}

TEST(PrefsTest, DefaultsTypesAndRemoval) {
  testing::TempDir dir;
  Prefs prefs(dir.path() / "sub" / "settings.json");
  EXPECT_FALSE(prefs.boolFor("paused"));
  EXPECT_EQ(prefs.stringArrayFor("codeFolders"), std::nullopt);
  EXPECT_FALSE(prefs.has("agentsAsked"));

  prefs.setBool("paused", true);
  prefs.setString("server", "http://h");
  prefs.setStringArray("codeFolders", std::vector<std::string>{"/a", "/b"});
  EXPECT_TRUE(prefs.boolFor("paused"));
  EXPECT_EQ(prefs.stringFor("server"), "http://h");
  EXPECT_EQ(prefs.stringArrayFor("codeFolders"), (std::vector<std::string>{"/a", "/b"}));

  // A value of another type reads as absent.
  EXPECT_FALSE(prefs.boolFor("server"));
  EXPECT_EQ(prefs.stringFor("paused"), std::nullopt);
  EXPECT_EQ(prefs.stringArrayFor("server"), std::nullopt);

  prefs.setString("server", std::nullopt);
  EXPECT_EQ(prefs.stringFor("server"), std::nullopt);
  EXPECT_FALSE(prefs.has("server"));

  // Persisted: a second store on the same file sees everything.
  Prefs again(prefs.path());
  EXPECT_TRUE(again.boolFor("paused"));
  EXPECT_EQ(again.stringArrayFor("codeFolders"), (std::vector<std::string>{"/a", "/b"}));
  EXPECT_EQ(fs::status(prefs.path()).permissions() & fs::perms::others_read, fs::perms::none);
}

TEST(PrefsTest, MixedListReadsAsAbsent) {
  testing::TempDir dir;
  const fs::path file = dir.path() / "settings.json";
  std::ofstream(file) << R"({"codeFolders": ["/a", 3], "paused": "yes"})";
  Prefs prefs(file);
  EXPECT_EQ(prefs.stringArrayFor("codeFolders"), std::nullopt);
  EXPECT_FALSE(prefs.boolFor("paused"));
  EXPECT_TRUE(prefs.has("paused"));
}

TEST(PrefsTest, ChangesOnDiskAreSeenAndNotLost) {
  testing::TempDir dir;
  const fs::path file = dir.path() / "settings.json";
  Prefs a(file);
  Prefs b(file);  // another process, in effect
  a.setString("server", "http://one");
  EXPECT_EQ(b.stringFor("server"), "http://one");
  b.setBool("paused", true);
  a.setString("pairedUser", "u1");  // must keep b's write
  Prefs fresh(file);
  EXPECT_TRUE(fresh.boolFor("paused"));
  EXPECT_EQ(fresh.stringFor("server"), "http://one");
  EXPECT_EQ(fresh.stringFor("pairedUser"), "u1");

  std::ofstream(file) << R"({"server": "http://edited"})";
  EXPECT_EQ(a.stringFor("server"), "http://edited");
}

// The settling pause is measured on a clock the test moves, and the waits of a write are
// pauses the test sees (and may use to finish another program's write).
class PrefsOnDiskTest : public ::testing::Test {
 protected:
  class Sleeper final : public tolvin::Sleeper {
   public:
    explicit Sleeper(PrefsOnDiskTest& test) : test_(test) {}
    void sleep(std::chrono::microseconds d) override {
      pauses.push_back(d);
      test_.now_ += d;
      if (onPause) onPause(int(pauses.size()));
    }
    std::vector<std::chrono::microseconds> pauses;
    std::function<void(int)> onPause;

   private:
    PrefsOnDiskTest& test_;
  };

  PrefsOnDiskTest() {
    prefs_.setString("server", "http://one");
    ::testing::internal::CaptureStderr();
  }
  ~PrefsOnDiskTest() override {
    if (capturing_) (void)::testing::internal::GetCapturedStderr();
  }

  void put(const std::string& text) { std::ofstream(file_, std::ios::trunc) << text; }
  void wait(std::chrono::milliseconds d) { now_ += d; }
  fs::path aside() const { return fs::path(file_.string() + ".corrupt"); }
  std::string errorOutput() {
    capturing_ = false;
    return ::testing::internal::GetCapturedStderr();
  }

  testing::TempDir dir_;
  const fs::path file_ = dir_.path() / "settings.json";
  std::chrono::steady_clock::time_point now_{};
  Sleeper sleeper_{*this};
  Prefs prefs_{file_, sleeper_, [this] { return now_; }};
  bool capturing_ = true;
};

// Caught in the middle of another program's rewrite, the file is read again once it changes;
// the last good values stay in use meanwhile and nothing is moved aside.
TEST_F(PrefsOnDiskTest, HalfWrittenFileKeepsTheLastGoodValuesUntilComplete) {
  const std::string unfinished[] = {"", "{\"server\": \"http://t", "{\"server\": \"http://two\""};
  for (const std::string& partial : unfinished) {
    put(R"({"server": "http://one"})");
    ASSERT_EQ(prefs_.stringFor("server"), "http://one");
    put(partial);
    EXPECT_EQ(prefs_.stringFor("server"), "http://one") << partial;
    wait(Prefs::kSettlePause / 2);
    EXPECT_EQ(prefs_.stringFor("server"), "http://one") << partial;
    put(R"({"server": "http://second"})");
    EXPECT_EQ(prefs_.stringFor("server"), "http://second") << partial;
    EXPECT_FALSE(fs::exists(aside())) << partial;
  }
  EXPECT_EQ(errorOutput(), "");
}

// A file that stays unreadable for the settling pause is moved aside, one line says where, and
// the store starts empty. Valid JSON that is not an object counts as unreadable: kept, it
// would make the next write fail.
TEST_F(PrefsOnDiskTest, FileThatStaysUnreadableIsSetAsideAfterThePause) {
  const std::string unreadable[] = {
      "{\"server\": \"http://h\",", "[\"http://h\"]", "null", "42", "\"text\"", "true", "", "\xff"};
  for (const std::string& bad : unreadable) {
    fs::remove(aside());
    ASSERT_TRUE(prefs_.setString("server", "http://one"));
    put(bad);
    EXPECT_EQ(prefs_.stringFor("server"), "http://one") << bad;
    EXPECT_FALSE(fs::exists(aside())) << bad;
    // Settled, and no program writes it: one more look a pause later before judging.
    wait(Prefs::kSettlePause);
    EXPECT_EQ(prefs_.stringFor("server"), "http://one") << bad;
    EXPECT_FALSE(fs::exists(aside())) << bad;
    wait(Prefs::kSettlePause);
    EXPECT_EQ(prefs_.stringFor("server"), std::nullopt) << bad;
    EXPECT_EQ(readFile(aside()), bad);
    EXPECT_FALSE(fs::exists(file_)) << bad;
    EXPECT_TRUE(prefs_.setBool("paused", true)) << bad;
    EXPECT_TRUE(Prefs(file_).boolFor("paused")) << bad;
    EXPECT_FALSE(Prefs(file_).has("server")) << bad;
  }
  const std::string said = errorOutput();
  EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), std::size(unreadable)) << said;
  EXPECT_NE(said.find(aside().string()), std::string::npos) << said;
}

// A file read at start-up that does not parse is judged the same way.
TEST_F(PrefsOnDiskTest, UnreadableAtFirstReadIsSetAsideAfterThePause) {
  put("{\"server\": \"http://h\",");
  Prefs fresh(file_, sleeper_, [this] { return now_; });
  EXPECT_EQ(fresh.stringFor("server"), std::nullopt);
  EXPECT_TRUE(fs::exists(file_));
  for (int look = 0; look < 2; ++look) {
    wait(Prefs::kSettlePause);
    EXPECT_EQ(fresh.stringFor("server"), std::nullopt);
  }
  EXPECT_EQ(readFile(aside()), "{\"server\": \"http://h\",");
  EXPECT_NE(errorOutput().find(".corrupt"), std::string::npos);
}

// A writer that opened the file (truncating it) and has not written yet: however long it takes,
// the file is never moved aside while it is open for writing; one line says it is ignored.
TEST_F(PrefsOnDiskTest, FileHeldOpenForWritingIsNeverSetAside) {
  Fd writer(::open(file_.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC));
  ASSERT_TRUE(writer);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(prefs_.stringFor("server"), "http://one");
    wait(Prefs::kSettlePause);
  }
  EXPECT_EQ(prefs_.stringFor("server"), "http://one");
  EXPECT_TRUE(fs::exists(file_));
  EXPECT_FALSE(fs::exists(aside()));
  ASSERT_TRUE(writeAll(writer.get(), R"({"server": "http://two"})"));
  writer.reset();
  EXPECT_EQ(prefs_.stringFor("server"), "http://two");
  const std::string said = errorOutput();
  EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
  EXPECT_NE(said.find("open for writing"), std::string::npos) << said;
}

// Only a writer holds the judgement back: a program that merely reads the file does not.
TEST_F(PrefsOnDiskTest, FileHeldOpenForReadingOnlyIsSetAside) {
  put("{\"server\": ");
  const Fd reader(::open(file_.c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(reader);
  EXPECT_EQ(prefs_.stringFor("server"), "http://one");
  wait(Prefs::kSettlePause);
  EXPECT_EQ(prefs_.stringFor("server"), "http://one");
  wait(Prefs::kSettlePause);
  EXPECT_EQ(prefs_.stringFor("server"), std::nullopt);
  EXPECT_EQ(readFile(aside()), "{\"server\": ");
  EXPECT_NE(errorOutput().find("moved to"), std::string::npos);
}

// A write waits for another program to finish the file and then adds to what it wrote.
TEST_F(PrefsOnDiskTest, WriteWaitsForAnotherWriterToFinish) {
  Fd writer(::open(file_.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC));
  ASSERT_TRUE(writer);
  sleeper_.onPause = [&](int pause) {
    if (pause < 3) return;
    ASSERT_TRUE(writeAll(writer.get(), R"({"server": "http://two"})"));
    writer.reset();
  };
  EXPECT_TRUE(prefs_.setBool("paused", true));
  EXPECT_EQ(sleeper_.pauses, std::vector<std::chrono::microseconds>(3, Prefs::kSettlePause));
  Prefs fresh(file_);
  EXPECT_EQ(fresh.stringFor("server"), "http://two");
  EXPECT_TRUE(fresh.boolFor("paused"));
  EXPECT_FALSE(fs::exists(aside()));
}

// A writer that never finishes: after its waits the write still happens (it may be the
// person's Stop) on top of the last good settings, and the other program's file goes aside
// whole, still receiving what it writes.
TEST_F(PrefsOnDiskTest, WriteOutlastsAWriterThatNeverFinishes) {
  Fd writer(::open(file_.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC));
  ASSERT_TRUE(writer);
  EXPECT_TRUE(prefs_.setBool("paused", true));
  EXPECT_EQ(sleeper_.pauses.size(), std::size_t(Prefs::kWriteWaits));
  Prefs fresh(file_);
  EXPECT_TRUE(fresh.boolFor("paused"));
  EXPECT_EQ(fresh.stringFor("server"), "http://one");
  ASSERT_TRUE(writeAll(writer.get(), R"({"server": "http://late"})"));
  EXPECT_EQ(readFile(aside()), R"({"server": "http://late"})");
  EXPECT_NE(errorOutput().find("moved to"), std::string::npos);
}

// A settings folder that cannot be made (a file stands in its place): the setter says so.
TEST_F(PrefsOnDiskTest, WriteThatDoesNotReachTheDiskSaysSo) {
  const fs::path blocked = file_.parent_path() / "not-a-folder";
  std::ofstream(blocked) << "x";
  Prefs nowhere(blocked / "settings.json");
  EXPECT_FALSE(nowhere.setString("server", "http://two"));
}

// A text the serialiser would refuse never reaches the store: the setter says no, nothing
// changes, nothing throws, and later writes still work.
TEST_F(PrefsOnDiskTest, TextThatIsNotUtf8IsRefusedBeforeAnythingChanges) {
  const std::string bad[] = {"http://h\xff.example", "http://h\xc3", "\xed\xa0\x80", "\xc0\xaf"};
  for (const std::string& text : bad) {
    EXPECT_FALSE(prefs_.setString("server", text));
    EXPECT_FALSE(prefs_.setStringArray("codeFolders", std::vector<std::string>{"/a", text}));
    EXPECT_FALSE(prefs_.setBool(text, true));
    EXPECT_EQ(prefs_.stringFor("server"), "http://one");
    EXPECT_FALSE(prefs_.has("codeFolders"));
    EXPECT_TRUE(prefs_.setBool("paused", true));
    EXPECT_TRUE(Prefs(file_).boolFor("paused"));
  }
  EXPECT_EQ(Prefs(file_).stringFor("server"), "http://one");
  const std::string said = errorOutput();
  EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 3 * std::size(bad)) << said;
}

// Reads "server" on a thread of its own: a read that is still waiting after a generous bound
// is a failure, and is then let go by opening the path for writing (a pipe's reader waits for
// a writer).
std::optional<std::string> serverWithin(Prefs& prefs, std::chrono::seconds bound) {
  std::promise<std::optional<std::string>> read;
  std::future<std::optional<std::string>> value = read.get_future();
  std::thread reader([&] { read.set_value(prefs.stringFor("server")); });
  if (value.wait_for(bound) != std::future_status::ready) {
    ADD_FAILURE() << "reading the settings still waits after " << bound.count() << " s";
    Fd(::open(prefs.path().c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)).reset();
    reader.join();
    return std::nullopt;
  }
  reader.join();
  return value.get();
}

// Anything but a regular file at the settings path reads like a file that does not parse,
// without waiting on it: a pipe opened for reading would wait for a writer and hold up the
// start for ever. The last good values stay, then it is moved aside and the settings start
// empty; the next write puts a file in its place.
TEST_F(PrefsOnDiskTest, SomethingOtherThanAFileReadsLikeAFileThatDoesNotParse) {
  const auto fifo = [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); };
  const auto socket = [](const fs::path& p) {
    const Fd s(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(p.string().size(), sizeof address.sun_path);
    std::strcpy(address.sun_path, p.c_str());
    ASSERT_EQ(::bind(s.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  };
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> make;
  };
  const Case cases[] = {
      {"a pipe", fifo},
      {"a link to a pipe",
       [&](const fs::path& p) {
         fifo(dir_.path() / "pipe");
         fs::create_symlink(dir_.path() / "pipe", p);
       }},
      {"a folder", [](const fs::path& p) { fs::create_directory(p); }},
      {"a socket", socket},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(aside());
    fs::remove(dir_.path() / "pipe");
    ASSERT_TRUE(prefs_.setString("server", "http://one"));
    fs::remove(file_);
    c.make(file_);
    EXPECT_EQ(serverWithin(prefs_, std::chrono::seconds(10)), "http://one");
    wait(Prefs::kSettlePause);
    EXPECT_EQ(serverWithin(prefs_, std::chrono::seconds(10)), "http://one");
    wait(Prefs::kSettlePause);
    EXPECT_EQ(serverWithin(prefs_, std::chrono::seconds(10)), std::nullopt);
    EXPECT_TRUE(fs::exists(fs::symlink_status(aside())));
    EXPECT_FALSE(fs::exists(fs::symlink_status(file_)));
    EXPECT_TRUE(prefs_.setBool("paused", true));
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(file_)));
    EXPECT_TRUE(Prefs(file_).boolFor("paused"));
  }
  const std::string said = errorOutput();
  EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), std::size(cases)) << said;
}

// Standard error as a full pipe nobody reads: the next line written to it waits until `release`,
// so a test can act while the store is in the middle of saying something.
class HeldStandardError {
 public:
  HeldStandardError() {
    int ends[2];
    EXPECT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    read_.reset(ends[0]);
    const Fd write(ends[1]);
    ::fcntl(write.get(), F_SETFL, O_NONBLOCK);
    const std::string block(4096, '.');
    while (::write(write.get(), block.data(), block.size()) > 0) {
    }
    ::fcntl(write.get(), F_SETFL, 0);
    ::dup2(write.get(), STDERR_FILENO);
  }
  ~HeldStandardError() { release(); }
  HeldStandardError(const HeldStandardError&) = delete;
  HeldStandardError& operator=(const HeldStandardError&) = delete;

  // Lets the waiting line through and gives standard error back.
  void release() {
    if (!saved_) return;
    ::fcntl(read_.get(), F_SETFL, O_NONBLOCK);
    char buffer[4096];
    while (::read(read_.get(), buffer, sizeof buffer) > 0) {
    }
    ::dup2(saved_.get(), STDERR_FILENO);
    saved_.reset();
  }

 private:
  Fd saved_{::dup(STDERR_FILENO)};
  Fd read_;
};

// Whether `name` was moved into `folder` within `bound`, told by the kernel as it happens.
bool movedInWithin(const fs::path& folder, const std::string& name, std::chrono::seconds bound) {
  const Fd watch(::inotify_init1(IN_CLOEXEC));
  if (::inotify_add_watch(watch.get(), folder.c_str(), IN_MOVED_TO) < 0) return false;
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (!fs::exists(fs::symlink_status(folder / name))) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd ready{watch.get(), POLLIN, 0};
    if (left.count() <= 0 || ::poll(&ready, 1, int(left.count())) <= 0) return false;
    char events[4096];
    (void)::read(watch.get(), events, sizeof events);
  }
  return true;
}

// The person, told on standard error that the settings were moved aside, may put a sound file
// in their place at once, before the store has done with setting the old one aside: that file
// is read at the next look, never taken for the empty settings the store started with.
TEST_F(PrefsOnDiskTest, ASoundFilePutBackAsTheBrokenOneIsSetAsideIsRead) {
  put("{\"server\": ");
  EXPECT_EQ(prefs_.stringFor("server"), "http://one");
  wait(Prefs::kSettlePause);
  EXPECT_EQ(prefs_.stringFor("server"), "http://one");
  wait(Prefs::kSettlePause);
  HeldStandardError held;
  auto judged = std::async(std::launch::async, [this] { return prefs_.stringFor("server"); });
  // Not an assertion: the store's line must be let through before the test ends.
  EXPECT_TRUE(movedInWithin(dir_.path(), aside().filename(), std::chrono::seconds(30)));
  std::ofstream(file_.string() + ".new") << R"({"server": "http://two"})";
  fs::rename(file_.string() + ".new", file_);
  held.release();
  EXPECT_EQ(judged.get(), std::nullopt);
  EXPECT_EQ(prefs_.stringFor("server"), "http://two");
  EXPECT_EQ(readFile(aside()), "{\"server\": ");
}

// A value that cannot be written (the person made the settings read-only) holds in this
// process whatever the file says later, so a Stop is not undone by the next read; the rest of
// the settings still follow the file. One line says so for each value.
TEST_F(PrefsOnDiskTest, AValueThatCannotBeSavedHoldsOverWhatTheFileSaysLater) {
  const fs::path file =
      testing::unsavableSettings(dir_.path(), R"({"server": "http://one", "paused": false})");
  Prefs store(file, sleeper_, [this] { return now_; });
  EXPECT_FALSE(store.setBool("paused", true));
  EXPECT_FALSE(store.setString("server", std::nullopt));
  EXPECT_TRUE(store.boolFor("paused"));
  testing::rewriteInPlace(file, R"({"server": "http://two", "paused": false, "pairedUser": "u1"})");
  EXPECT_EQ(store.stringFor("pairedUser"), "u1");
  EXPECT_TRUE(store.boolFor("paused"));
  EXPECT_FALSE(store.has("server"));
  EXPECT_FALSE(Prefs(file).boolFor("paused")) << "nothing reached the disk";
  const std::string said = errorOutput();
  EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 2) << said;
  EXPECT_NE(said.find("\"paused\" could not be saved"), std::string::npos) << said;
}

// Once a write reaches the disk again, it takes the values that could not be saved along.
TEST_F(PrefsOnDiskTest, TheNextWriteThatReachesTheDiskTakesUnsavedValuesAlong) {
  const fs::path blocked = dir_.path() / "not-yet-a-folder";
  std::ofstream(blocked) << "x";
  Prefs store(blocked / "settings.json", sleeper_, [this] { return now_; });
  EXPECT_FALSE(store.setBool("paused", true));
  fs::remove(blocked);
  EXPECT_TRUE(store.setString("server", "http://three"));
  Prefs fresh(store.path());
  EXPECT_TRUE(fresh.boolFor("paused"));
  EXPECT_EQ(fresh.stringFor("server"), "http://three");
  // Saved now: the file decides again.
  testing::rewriteInPlace(store.path(), R"({"paused": false})");
  EXPECT_FALSE(store.boolFor("paused"));
}

TEST(PrefsTest, ThreadsWritingAndReadingAtOnceLoseNothing) {
  testing::TempDir dir;
  Prefs prefs(dir.path() / "settings.json");
  Prefs other(prefs.path());
  constexpr int kPerThread = 60;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    Prefs& store = t % 2 == 0 ? prefs : other;
    threads.emplace_back([&store, t] {
      for (int i = 0; i < kPerThread; ++i) {
        store.setString("k" + std::to_string(t) + "-" + std::to_string(i), "v");
        (void)store.stringFor("k0-0");
      }
    });
  }
  for (auto& th : threads) th.join();
  Prefs fresh(prefs.path());
  int found = 0;
  for (int t = 0; t < 4; ++t) {
    for (int i = 0; i < kPerThread; ++i) {
      found += fresh.stringFor("k" + std::to_string(t) + "-" + std::to_string(i)) ? 1 : 0;
    }
  }
  // The two stores share no lock in memory; the file lock keeps every write.
  EXPECT_EQ(found, 4 * kPerThread);
}

}  // namespace
}  // namespace tolvin
