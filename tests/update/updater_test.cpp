/*
 * Drives a real Updater against an HTTP server in the same process and looks at what it leaves:
 * the dialogs a fake records, the staging folder, the bundle to be replaced, and the relaunch and
 * terminate callbacks. A test announces a manifest, serves a zip it has just built and signed,
 * makes an Updater from the fixture's fields, starts a check and runs the GLib context until the
 * check has ended. The install tests stage version 1.1 this way and then swap it in. Fields that
 * make up the updater's configuration have to be set before updater() is called, because it reads
 * them then.
 */
#include "update/updater.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <set>
#include <thread>

#include "bundle_fixture.h"
#include "core/fd.h"
#include "core/main_queue.h"
#include "core/sha256.h"
#include "fakes/fake_update_dialogs.h"
#include "sign_bundle.h"
#include "signing_key.h"
#include "support/temp_dir.h"
#include "update/bundle_layout.h"
#include "update/unpack.h"
#include "zip_folder.h"

namespace tolvin {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using sign::SigningKey;
using testing::FakeUpdateDialogs;
using testing::writeFileWithMode;
using Shown = FakeUpdateDialogs::Shown;

constexpr const char* kIdentifier = "app.tolvin.Tolvin";
constexpr const char* kTeam = "TOLVINTEAM";
// The text for an install that finds no bundle to replace, or one it may not replace. A check that
// finds the bundle can't be replaced uses other words, about the package manager.
constexpr const char* kCannotUpdateHere =
    "Tolvin can't update itself from where it is. Download the new version and install it again.";

// The service's download area on 127.0.0.1: the manifest, the zip at "/zip" (answered with
// `zipStatus`), "/moved" redirecting to it. The manifest can be held until released.
class UpdateServer {
 public:
  UpdateServer() {
    server_.Get("/downloads/Tolvin-linux.json",
                [this](const httplib::Request&, httplib::Response& res) {
                  // A unique_lock, because the wait has to give the mutex up: while a request is
                  // held, announce(), release() and the counters can still be used. The request is
                  // counted before the wait, and the manifest sent is the one in place when the
                  // wait ends.
                  std::unique_lock lock(mutex_);
                  ++manifestRequests_;
                  released_.wait(lock, [this] { return !held_; });
                  res.set_content(manifest_, "application/json");
                });
    server_.Get("/zip", [this](const httplib::Request&, httplib::Response& res) {
      // Held while the file is read, so the path and the status sent belong to the same serveZip()
      // call.
      std::lock_guard lock(mutex_);
      ++zipRequests_;
      res.status = zipStatus_;
      res.set_content(*readFile(zip_.c_str()), "application/zip");
    });
    server_.Get("/moved",
                [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/zip"); });
    // One request per connection, so stopping never waits on an idle one. The wait for that
    // request keeps its default: with none, a request sent more than 10 ms after connecting
    // (any busy machine) is dropped unanswered, and the download fails.
    server_.set_keep_alive_max_count(1);
    port_ = server_.bind_to_any_port("127.0.0.1");
    // listen_after_bind() blocks until the server is stopped, so it gets a thread of its own. The
    // port is already bound and known by then. The constructor returns only once the server runs,
    // so no test sends a request too early and stop() is not called before the loop has begun.
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::yield();
  }
  ~UpdateServer() {
    // A handler still waiting on a held manifest would keep the listening thread from ending, and
    // join() would then hang. So the hold is lifted before the server is stopped.
    release();
    server_.stop();
    thread_.join();
  }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
  void announce(std::string manifest) {
    std::lock_guard lock(mutex_);
    manifest_ = std::move(manifest);
  }
  // The status falls back to 200 when none is given, so serving a new zip also undoes a failure
  // set by an earlier call.
  void serveZip(fs::path zip, int status = 200) {
    std::lock_guard lock(mutex_);
    zip_ = std::move(zip);
    zipStatus_ = status;
  }
  void hold() {
    std::lock_guard lock(mutex_);
    held_ = true;
  }
  void release() {
    {
      std::lock_guard lock(mutex_);
      held_ = false;
    }
    // Notified after the lock is given up, so a woken handler does not run straight into it.
    released_.notify_all();
  }
  int manifestRequests() const {
    std::lock_guard lock(mutex_);
    return manifestRequests_;
  }
  int zipRequests() const {
    std::lock_guard lock(mutex_);
    return zipRequests_;
  }

 private:
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  mutable std::mutex mutex_;
  std::condition_variable released_;
  std::string manifest_;
  fs::path zip_;
  int zipStatus_ = 200;
  bool held_ = false;
  int manifestRequests_ = 0;
  int zipRequests_ = 0;
};

// Every path under `root`, relative to it, with each file's bytes.
std::map<std::string, std::string> snapshot(const fs::path& root) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    const std::string rel = e.path().lexically_relative(root).generic_string();
    // What is no regular file is recorded as "/", so folders count as entries too, even empty
    // ones. A link to a file is recorded with that file's bytes, and the walk does not go into
    // linked folders.
    out[rel] = e.is_regular_file() ? *readFile(e.path().c_str()) : std::string("/");
  }
  return out;
}

// The folder at `folder` held as another Tolvin staging it holds it, while the answer lives.
Fd holdAsAnotherTolvin(const fs::path& folder) {
  // flock() ties the lock to this open file description, not to the process. That is why the
  // updater, opening the folder again in the same process, meets it as it would a lock of another
  // Tolvin. The lock goes when the descriptor is closed, so the caller has to keep the answer.
  Fd held(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // LOCK_NB makes a folder that is already locked abort the test at once rather than hang it.
  if (!held || ::flock(held.get(), LOCK_EX | LOCK_NB) != 0) std::abort();
  return held;
}

// The number of a process that has ended (and been reaped).
pid_t endedProcess() {
  const pid_t child = ::fork();
  // _exit() rather than exit(): the child must not run the parent's exit handlers or write out its
  // copied output buffers.
  if (child == 0) ::_exit(0);
  ::waitpid(child, nullptr, 0);
  // Reaped, the child is no longer even a zombie, so its number names no process unless the system
  // hands it out again.
  return child;
}

// The surroundings of one updater: a bundle that counts as the running one, a data folder to stage
// in, a server, a signing key and a main queue the test iterates itself. Tests change the fields
// first, then call updater(), start a check and call finish() before they look at the results.
class UpdaterTest : public ::testing::Test {
 protected:
  UpdaterTest() : context_(g_main_context_new()), queue_(context_) {
    // The running bundle has plain old contents and no signature, so a swap shows in its bytes.
    writeFileWithMode(running() / "Contents/Info.plist", "old plist\n");
    writeFileWithMode(running() / "Contents/Linux/tolvin", "old\n", 0755);
  }
  ~UpdaterTest() override {
    // A held manifest could keep a check from ending, so the server is released first. Once the
    // updater is let go, what it had still queued is run while the members its callbacks write to
    // are alive, and the context is given up after that.
    server_.release();
    updater_.reset();
    drain();
    g_main_context_unref(context_);
  }

  // The spaces in the folder's name put the swap and the relaunch to the test with a path that has
  // them.
  fs::path running() const { return temp_.path() / "Apps with spaces" / kBundleName; }
  fs::path updates() const { return data_ / "Tolvin/Updates"; }

  // A bundle for `version`, labelled `label` (none: no version in its Info.plist), signed as
  // `key`, `identifier` and `team` say.
  fs::path makeBundle(const std::string& version, const SigningKey& key,
                      const std::string& identifier, const std::string& team,
                      const std::optional<std::string>& label) {
    // One build folder for each version: bundles for 1.1 and 1.2 can stand side by side, while
    // another one for 1.1 replaces the first, along with whatever a test has put beside it in that
    // folder.
    const fs::path bundle = temp_.path() / ("build-" + version) / kBundleName;
    fs::remove_all(bundle.parent_path());
    writeFileWithMode(bundle / "Contents/Info.plist", testing::infoPlist(label));
    writeFileWithMode(bundle / "Contents/Linux/tolvin", "new " + version + "\n", 0755);
    writeFileWithMode(bundle / "Contents/Resources/icon.png", std::string(2000, 'p'));
    // Signed last, because the signature has to cover the files written above. A test that changes
    // the bundle afterwards has to sign it again, unless a broken signature is what it is after.
    sign::signBundle(bundle, key, identifier, team);
    return bundle;
  }
  // Serves the archive at `zip`; answers its digest.
  std::string serve(const fs::path& zip) {
    server_.serveZip(zip);
    return sha256Hex(*readFile(zip.c_str()));
  }
  // A zip of a bundle for `version` (labelled `version` unless told otherwise), signed as
  // `key`, `identifier` and `team` say; answers the zip's digest.
  std::string makeUpdate(const std::string& version, const SigningKey& key,
                         const std::string& identifier = kIdentifier,
                         const std::string& team = kTeam, const std::string& topName = kBundleName,
                         testing::ArchiveFormat format = testing::ArchiveFormat::kZip,
                         std::optional<std::optional<std::string>> label = std::nullopt) {
    // `version` names the build folder and the zip, while `label` is what Info.plist says. Its two
    // layers of optional differ: an empty outer one labels the bundle with `version`, an outer one
    // holding an empty inner one leaves the version out altogether.
    const fs::path bundle = makeBundle(version, key, identifier, team, label.value_or(version));
    const fs::path zip = temp_.path() / ("update-" + version + ".zip");
    testing::zipFolder(bundle, topName, zip, format);
    return serve(zip);
  }

  // Announces `version` with its zip, digest and, when given, the zip's size.
  void announce(const std::string& version, const std::string& zip, const std::string& digest,
                std::optional<std::uint64_t> size = std::nullopt) {
    // The text is joined without any escaping, so the arguments must not contain quotes or
    // backslashes. "url" is a path, which the updater has to resolve against the service's origin.
    // An unknown size is left out rather than sent as zero.
    server_.announce(R"({"version": ")" + version + R"(", "zip": ")" + zip + R"(", "sha256": ")" +
                     digest + R"(", "url": "/get")" +
                     (size ? R"(, "size": )" + std::to_string(*size) : std::string()) + "}");
  }

  Updater& updater() {
    // Every call builds a new updater from the fields as they are now and lets the previous one
    // go, so a reference from an earlier call must not be used any more. To go on with the current
    // updater and what it remembers, tests use updater_ or keep the reference.
    updater_ = std::make_shared<Updater>(
        UpdaterConfig{server_.origin(), "1.0", bundle_, data_,
                      BundleSigner{key_.publicKeyBase64(), kIdentifier, kTeam},
                      [this](const fs::path& b) { relaunched_.push_back(b); },
                      [this] { ++terminated_; }, canReplace_, freeSpace_, limits_},
        dialogs_, queue_);
    updater_->setOnReady([this](const std::string& version) {
      readyOnMain_.push_back(version);
      // Whatever thread does the work, the ready callback has to arrive on the one iterating the
      // context.
      EXPECT_EQ(std::this_thread::get_id(), mainThread_);
    });
    return *updater_;
  }

  // Runs the main queue until the check has ended and everything it handed over has run; the
  // bound is only for a check that never ends, however busy the machine.
  void finish() {
    const auto deadline = std::chrono::steady_clock::now() + 120s;
    // The loop polls and yields instead of blocking: an iteration that waited for an event might
    // sleep past the deadline if none came.
    while (updater_->busy() && std::chrono::steady_clock::now() < deadline) {
      g_main_context_iteration(context_, FALSE);
      std::this_thread::yield();
    }
    // A failed ASSERT returns from finish() alone; the test that called it goes on and fails on
    // its own expectations.
    ASSERT_FALSE(updater_->busy()) << "the check never ended";
    // busy() can turn false while callbacks are still queued, and the tests read what those
    // callbacks record.
    drain();
  }
  void drain() {
    // Runs what is ready now and stops at the first iteration that finds nothing. It does not wait
    // for work another thread has yet to hand over; finish() is for that.
    while (g_main_context_iteration(context_, FALSE)) {
    }
  }

  // The order of these members matters, as they are initialised from top to bottom: data_ and
  // bundle_ take their paths from temp_, and queue_ is built on context_.
  testing::TempDir temp_;
  fs::path data_ = temp_.path() / "data";
  std::optional<fs::path> bundle_ = running();
  std::function<bool(const fs::path&)> canReplace_;          // the real check when unset
  std::function<std::uint64_t(const fs::path&)> freeSpace_;  // the file system's when unset
  UnpackLimits limits_;
  GMainContext* context_;
  MainQueue queue_;
  UpdateServer server_;
  // A new key for each test. The updater is told its public half, so a bundle signed with any
  // other key has to be refused.
  SigningKey key_ = SigningKey::generate();
  FakeUpdateDialogs dialogs_;
  std::shared_ptr<Updater> updater_;
  std::vector<std::string> readyOnMain_;
  std::vector<fs::path> relaunched_;
  int terminated_ = 0;
  std::thread::id mainThread_ = std::this_thread::get_id();
};

// Runs each manifest through a quiet and a loud check. A quiet one keeps failures and "up to date"
// to itself, but a newer version that can't be staged is offered either way.
TEST_F(UpdaterTest, ChecksThatStageNothingEndQuietlyOrWithTheirMessage) {
  const Shown couldNot{"alert", "Couldn't check for updates", ""};
  const Shown upToDate{"alert", "Tolvin is up to date", "Version 1.0."};
  const Shown offer{"offer", "Tolvin 1.1 is available",
                    "Download the new version and install it in place of this one."};
  struct Case {
    const char* what;
    std::string manifest;
    std::vector<Shown> quiet, loud;
    bool opensUrl;  // "Download" opens the manifest's "url"
  };
  // "0.9.10" has more parts than the running "1.0" and is still older, as its first part, 0, is
  // below 1. The last two manifests have no "url", so the offer is shown and accepted but nothing
  // is opened.
  const Case cases[] = {
      {"an HTML error page", "<html>oops</html>", {}, {couldNot}, false},
      {"not an object", R"(["1.1"])", {}, {couldNot}, false},
      {"no text version",
       R"({"version": 1.1, "zip": "/zip", "sha256": "00"})",
       {},
       {couldNot},
       false},
      {"the same version", R"({"version": "1.0"})", {}, {upToDate}, false},
      {"an older version", R"({"version": "0.9.10"})", {}, {upToDate}, false},
      {"newer without a zip",
       R"({"version": "1.1", "sha256": "00", "url": "/get"})",
       {offer},
       {offer},
       true},
      {"newer, zip but no digest",
       R"({"version": "1.1", "zip": "/zip", "url": "/get"})",
       {offer},
       {offer},
       true},
      {"newer, digest of the wrong type",
       R"({"version": "1.1", "zip": "/zip", "sha256": 7})",
       {offer},
       {offer},
       false},
      {"newer, zip that is no URL",
       R"({"version": "1.1", "zip": "http://", "sha256": "00"})",
       {offer},
       {offer},
       false},
  };
  for (const Case& c : cases) {
    for (const bool quiet : {true, false}) {
      server_.announce(c.manifest);
      // Emptied in place before the next updater is built on the same object. The fake starts over
      // with no records and with its default answer, which accepts the download.
      dialogs_ = {};
      updater().check(quiet);
      finish();
      EXPECT_EQ(dialogs_.shown, quiet ? c.quiet : c.loud) << c.what << (quiet ? " quiet" : "");
      EXPECT_EQ(dialogs_.opened, c.opensUrl ? std::vector<std::string>{server_.origin() + "/get"}
                                            : std::vector<std::string>{})
          << c.what;
      EXPECT_FALSE(updater_->ready()) << c.what;
      EXPECT_TRUE(readyOnMain_.empty()) << c.what;
    }
  }
}

TEST_F(UpdaterTest, ASilentServiceEndsTheCheckLikeAnErrorPage) {
  // Built by hand, because updater() takes its origin from the running server. Port 1 of the
  // loopback address is expected to have no listener, so the connection is refused. Storing the
  // updater in updater_ lets finish() watch it.
  const auto refusing = std::make_shared<Updater>(
      UpdaterConfig{"http://127.0.0.1:1", "1.0", running(), data_, {}, {}, {}}, dialogs_, queue_);
  updater_ = refusing;
  refusing->check(false);
  finish();
  EXPECT_EQ(dialogs_.shown, (std::vector<Shown>{{"alert", "Couldn't check for updates", ""}}));
}

TEST_F(UpdaterTest, LaterOpensNothing) {
  server_.announce(R"({"version": "1.1", "url": "/get"})");
  // The user turns the offer down: it still has to be shown, but the manifest's "url" must stay
  // closed.
  dialogs_.answerDownload = false;
  updater().check(true);
  finish();
  ASSERT_EQ(dialogs_.shown.size(), 1u);
  EXPECT_TRUE(dialogs_.opened.empty());
}

TEST_F(UpdaterTest, StagesAVerifiedUpdateAndReportsItOnTheMainThreadOnly) {
  const std::string digest = makeUpdate("1.1", key_);
  // A stale attempt at the same version is replaced.
  writeFileWithMode(updates() / "1.1" / "stale", "x");
  // The service wrote its digest in upper case and the zip as a path.
  std::string upper = digest;
  // toupper() is undefined for negative values other than EOF, and a plain char may be negative,
  // so each one is made unsigned first.
  for (char& ch : upper) ch = char(std::toupper(static_cast<unsigned char>(ch)));
  // "/moved" answers with a redirect to "/zip", so staging works only if the download follows it
  // and the digests are compared without regard to case.
  announce("1.1", "/moved", upper);
  updater().check(false);
  finish();
  EXPECT_TRUE(dialogs_.shown.empty());
  EXPECT_EQ(readyOnMain_, std::vector<std::string>{"1.1"});
  const auto ready = updater_->ready();
  ASSERT_TRUE(ready);
  EXPECT_EQ(ready->version, "1.1");
  EXPECT_EQ(ready->app, updates() / "1.1" / kBundleName);
  EXPECT_EQ(readFile((ready->app / "Contents/Linux/tolvin").c_str()), "new 1.1\n");
  EXPECT_FALSE(fs::exists(updates() / "1.1" / "stale"));
  // Unpacked and checked, the zip is spent.
  EXPECT_FALSE(fs::exists(updates() / "1.1" / kStagedZipName));
  // The address kept for a download by hand is the manifest's "url" made absolute, not the zip's
  // own address.
  EXPECT_EQ(updater_->dmgURL(), server_.origin() + "/get");

  // A later check, loud or quiet, reports the same update again and asks the service nothing.
  updater_->check(false);
  updater_->check(true);
  drain();
  EXPECT_EQ(readyOnMain_, (std::vector<std::string>{"1.1", "1.1", "1.1"}));
  EXPECT_TRUE(dialogs_.shown.empty());
  EXPECT_EQ(server_.manifestRequests(), 1);
}

// Fails the download by its digest or by its HTTP status. The digest is not trimmed, so spaces
// around the right one spoil it, and 206 is refused even though the body is the whole zip and its
// digest matches. Only a loud check says so.
TEST_F(UpdaterTest, ADownloadThatFailsStagesNothing) {
  const Shown didNot{"alert", "The update didn't download", "Please try again later."};
  struct Case {
    const char* what;
    int status;
    std::function<std::string(const std::string&)> digest;  // what the manifest says
  };
  const Case cases[] = {
      {"a digest with spaces", 200, [](const std::string& d) { return " " + d + " "; }},
      {"another file's digest", 200, [](const std::string&) { return sha256Hex("other"); }},
      {"206 partial content", 206, [](const std::string& d) { return d; }},
      {"404", 404, [](const std::string& d) { return d; }},
  };
  for (const Case& c : cases) {
    for (const bool quiet : {true, false}) {
      const std::string digest = makeUpdate("1.1", key_);
      // makeUpdate() has just served this zip with status 200, so the status of the case has to be
      // set after it.
      server_.serveZip(temp_.path() / "update-1.1.zip", c.status);
      announce("1.1", "/zip", c.digest(digest));
      dialogs_ = {};
      updater().check(quiet);
      finish();
      EXPECT_EQ(dialogs_.shown, quiet ? std::vector<Shown>{} : std::vector<Shown>{didNot})
          << c.what;
      EXPECT_FALSE(updater_->ready()) << c.what;
      EXPECT_FALSE(fs::exists(updates() / "1.1")) << c.what << ": something left behind";
    }
  }
  EXPECT_TRUE(readyOnMain_.empty());
}

// In each case the manifest's digest matches the zip served, so the download itself succeeds and
// the refusal has to come from unpacking it or from checking the bundle inside.
TEST_F(UpdaterTest, AnUpdateThatFailsItsChecksIsNeverReady) {
  const Shown couldNot{"alert", "The update couldn't be checked",
                       "It wasn't installed. Please try again later."};
  const SigningKey otherKey = SigningKey::generate();
  struct Case {
    const char* what;
    std::function<std::string()> make;  // answers the zip's digest
  };
  const Case cases[] = {
      {"another key", [&] { return makeUpdate("1.1", otherKey); }},
      {"another identifier", [&] { return makeUpdate("1.1", key_, "app.other.Other"); }},
      {"another team", [&] { return makeUpdate("1.1", key_, kIdentifier, "OTHERTEAM"); }},
      {"not named Tolvin.app",
       [&] { return makeUpdate("1.1", key_, kIdentifier, kTeam, "X.app"); }},
      {"not a zip",
       [&] {
         const fs::path junk = temp_.path() / "junk.zip";
         writeFileWithMode(junk, "not a zip at all");
         server_.serveZip(junk);
         // The digest of the very bytes written above, so the file passes as a download and fails
         // only when it is opened as a zip.
         return sha256Hex("not a zip at all");
       }},
      {"an entry climbing out",
       [&] {
         const fs::path evil = temp_.path() / "evil";
         writeFileWithMode(evil / "Contents/Info.plist", "x");
         const fs::path zip = temp_.path() / "evil.zip";
         // The name given for the top folder makes every entry start with "../../", which leads
         // out of the folder the zip is unpacked in.
         testing::zipFolder(evil, "../../escaped", zip);
         server_.serveZip(zip);
         return sha256Hex(*readFile(zip.c_str()));
       }},
      {"a tar archive, not a zip",
       [&] {
         // The bundle inside is signed and labelled as it should be; the kind of archive is the
         // one thing wrong.
         return makeUpdate("1.1", key_, kIdentifier, kTeam, kBundleName,
                           testing::ArchiveFormat::kTar);
       }},
      {"labelled as a later version",
       [&] {
         // The signature is good, but the bundle says 1.2 where the manifest says 1.1. The two
         // have to be the same version, not merely both newer than the running 1.0.
         return makeUpdate("1.1", key_, kIdentifier, kTeam, kBundleName,
                           testing::ArchiveFormat::kZip, "1.2");
       }},
      {"an older release served as a newer one",
       [&] {
         // A genuine signature does not tell how old a release is. Without comparing the signed
         // label with the manifest, announcing 0.9 as 1.1 would take the user back a version.
         return makeUpdate("1.1", key_, kIdentifier, kTeam, kBundleName,
                           testing::ArchiveFormat::kZip, "0.9");
       }},
      {"labelled as the version running",
       [&] {
         return makeUpdate("1.1", key_, kIdentifier, kTeam, kBundleName,
                           testing::ArchiveFormat::kZip, "1.0");
       }},
      {"without a version",
       [&] {
         return makeUpdate("1.1", key_, kIdentifier, kTeam, kBundleName,
                           testing::ArchiveFormat::kZip, std::optional<std::string>());
       }},
      {"Tolvin.app a link to a signed folder beside it",
       [&] {
         // The check and the walk would follow the link; the swap would move the link alone.
         const fs::path tree = temp_.path() / "linked";
         // The case is made twice, for the quiet and the loud check, so what the first round left
         // has to go before the rename and the link below.
         fs::remove_all(tree);
         fs::create_directories(tree);
         fs::rename(makeBundle("1.1", key_, kIdentifier, kTeam, "1.1"), tree / "real");
         fs::create_directory_symlink("real", tree / kBundleName);
         const fs::path zip = temp_.path() / "linked.zip";
         // "." as the top name puts the folder's own contents at the top of the zip: the link
         // Tolvin.app and, beside it, the folder "real" it points to.
         testing::zipFolder(tree, ".", zip);
         return serve(zip);
       }},
      {"Contents a link to a signed folder beside it",
       [&] {
         const fs::path bundle = makeBundle("1.1", key_, kIdentifier, kTeam, "1.1");
         fs::rename(bundle / "Contents", bundle.parent_path() / "Contents");
         // The target is relative to the folder the link is in, so "../Contents" is the real
         // folder just moved up beside the bundle. Both are zipped together, and the link still
         // leads there once unpacked.
         fs::create_directory_symlink("../Contents", bundle / "Contents");
         const fs::path zip = temp_.path() / "linked.zip";
         testing::zipFolder(bundle.parent_path(), ".", zip);
         return serve(zip);
       }},
  };
  for (const Case& c : cases) {
    for (const bool quiet : {true, false}) {
      announce("1.1", "/zip", c.make());
      dialogs_ = {};
      updater().check(quiet);
      finish();
      EXPECT_EQ(dialogs_.shown, quiet ? std::vector<Shown>{} : std::vector<Shown>{couldNot})
          << c.what;
      EXPECT_FALSE(updater_->ready()) << c.what;
      EXPECT_FALSE(fs::exists(temp_.path() / "escaped")) << c.what;
      EXPECT_FALSE(fs::exists(updates() / "escaped")) << c.what;
      // Nothing refused stays on disk to hold the space or be taken later.
      EXPECT_FALSE(fs::exists(fs::symlink_status(updates() / "1.1"))) << c.what;
    }
  }
  EXPECT_TRUE(readyOnMain_.empty());
}

// Having no room or being over a limit is not treated as a failure: the update is offered for
// download by hand, after a quiet check too, and the accepted offer opens the service's page.
TEST_F(UpdaterTest, AnUpdateTooLargeToStageIsOfferedForDownloadAndLeavesNothing) {
  const std::string defaultText = "Download the new version and install it in place of this one.";
  const std::string noSpaceText =
      "There isn't enough free disk space for Tolvin to update itself. Download the new version "
      "and install it in place of this one.";
  // 128 * 2^20 = 134,217,728 bytes, the room needed before downloading when the manifest gives no
  // size. The last case has one byte less.
  constexpr std::uint64_t kUnknownSizeRoom = std::uint64_t(128) << 20;
  struct Case {
    const char* what;
    UnpackLimits limits;
    bool announcesSize;
    // Free space is worked out from the zip's size so a case can sit right on the edge. For a zip
    // of 2,000 bytes, 2 * zip is 4,000: enough to start the download, too little once the unpacked
    // size is known. With 3,999 the download does not even start.
    std::function<std::uint64_t(std::uint64_t zipBytes)> freeBytes;
    std::string text;
    bool downloads;  // the room is found lacking only once the zip is here
  };
  // So much room that only the limits on entries and bytes can refuse the update.
  const auto plenty = [](std::uint64_t) { return UINT64_MAX; };
  // The update has 10 entries (the bundle, 4 folders, 5 files) holding about 3 KB; unpacked, they
  // take about 43 KB.
  const Case cases[] = {
      {"more entries than allowed", {.maxEntries = 5}, true, plenty, defaultText, true},
      {"more bytes than allowed", {.maxBytes = 1000}, false, plenty, defaultText, true},
      {"no room to unpack", {}, true, [](std::uint64_t zip) { return 2 * zip; }, noSpaceText, true},
      // Checked before a byte is downloaded: room for the zip and as much again to unpack it,
      // or, when the service does not say how big it is, a fixed amount.
      {"no room for the zip and its unpacking",
       {},
       true,
       [](std::uint64_t zip) { return 2 * zip - 1; },
       noSpaceText,
       false},
      {"no room for a zip of unknown size",
       {},
       false,
       [&](std::uint64_t) { return kUnknownSizeRoom - 1; },
       noSpaceText,
       false},
  };
  for (const Case& c : cases) {
    for (const bool quiet : {true, false}) {
      limits_ = c.limits;
      const std::string digest = makeUpdate("1.1", key_);
      const std::uint64_t zipBytes = fs::file_size(temp_.path() / "update-1.1.zip");
      std::vector<fs::path> asked;
      // Captures locals of this turn by reference, so it may be called only until the turn ends.
      // finish() sees the check through before that, and a new function is set before the next
      // updater is built.
      freeSpace_ = [&](const fs::path& folder) {
        asked.push_back(folder);
        return c.freeBytes(zipBytes);
      };
      announce("1.1", "/zip", digest,
               c.announcesSize ? std::optional<std::uint64_t>(zipBytes) : std::nullopt);
      // The server's counter runs on through all the cases, so the requests of one check are the
      // difference from this value.
      const int zipRequests = server_.zipRequests();
      dialogs_ = {};
      updater().check(quiet);
      finish();
      EXPECT_EQ(dialogs_.shown, (std::vector<Shown>{{"offer", "Tolvin 1.1 is available", c.text}}))
          << c.what;
      EXPECT_EQ(dialogs_.opened, std::vector<std::string>{server_.origin() + "/get"}) << c.what;
      // Before the download, and again before unpacking.
      EXPECT_EQ(asked, std::vector<fs::path>(c.downloads ? 2 : 1, updates() / "1.1")) << c.what;
      EXPECT_EQ(server_.zipRequests() - zipRequests, c.downloads ? 1 : 0) << c.what;
      EXPECT_FALSE(updater_->ready()) << c.what;
      EXPECT_FALSE(fs::exists(updates() / "1.1")) << c.what;
    }
  }
  // Within the limits and with room enough, the same update is staged.
  limits_ = {.maxBytes = 10'000, .maxEntries = 20};
  freeSpace_ = [](const fs::path&) { return std::uint64_t(1) << 20; };
  announce("1.1", "/zip", makeUpdate("1.1", key_), fs::file_size(temp_.path() / "update-1.1.zip"));
  dialogs_ = {};
  updater().check(false);
  finish();
  EXPECT_TRUE(dialogs_.shown.empty());
  EXPECT_TRUE(updater_->ready());
}

// A file-size limit on this process for as long as it lives: a write past it fails (EFBIG),
// as on a full disk, instead of ending the process.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &before_);
    struct sigaction ignore {};
    // By default SIGXFSZ ends the process. Once it is ignored, the write returns an error that the
    // updater can handle.
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGXFSZ, &ignore, &signal_);
    // Only the soft limit is lowered. The hard one keeps its value, so the destructor can raise
    // the soft one again without any privilege.
    const rlimit limit{bytes, before_.rlim_max};
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  // The limit is lifted before the signal's old handling returns. The other way round, a write by
  // another thread in between could end the process.
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &before_);
    ::sigaction(SIGXFSZ, &signal_, nullptr);
  }
  // A copy would put the old limit and signal handling back a second time, perhaps while another
  // object still relies on its own.
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit before_{};
  struct sigaction signal_ {};
};

// The room measured before staging is a guess: a write that then finds the disk full refuses
// the update as a lack of room does, offering it by hand also after a quiet check, and leaves
// nothing behind.
TEST_F(UpdaterTest, AWriteThatFindsTheDiskFullOffersTheUpdateByHandAndLeavesNothing) {
  const Shown offer{"offer", "Tolvin 1.1 is available",
                    "There isn't enough free disk space for Tolvin to update itself. Download the "
                    "new version and install it in place of this one."};
  // With a file that compresses well: the zip fits under a limit that this file passes.
  const fs::path bundle = makeBundle("1.1", key_, kIdentifier, kTeam, "1.1");
  writeFileWithMode(bundle / "Contents/Resources/sound.raw", std::string(64 * 1024, 's'));
  // makeBundle() signed the bundle before sound.raw was added, so it has to be signed again to be
  // valid.
  sign::signBundle(bundle, key_, kIdentifier, kTeam);
  const fs::path zip = temp_.path() / "update-1.1.zip";
  testing::zipFolder(bundle, kBundleName, zip);
  const std::string digest = serve(zip);
  const auto zipSize = fs::file_size(zip);
  // Makes sure the second case can work: its limit, one byte over the zip's size, has to stay
  // below the 65,536 bytes of sound.raw.
  ASSERT_LT(zipSize, 32 * 1024u);
  struct Case {
    const char* what;
    rlim_t limit;
  };
  // For a zip of 4,000 bytes, the first limit is 2,000 and stops the download halfway. The second
  // is 4,001: the zip is written whole, and unpacking fails when sound.raw grows past 4,001 bytes.
  const Case cases[] = {
      {"while downloading the zip", zipSize / 2},
      {"while unpacking it", zipSize + 1},
  };
  for (const Case& c : cases) {
    for (const bool quiet : {true, false}) {
      announce("1.1", "/zip", digest);
      dialogs_ = {};
      {
        // The limit holds for the whole process, so it covers the check alone and is gone before
        // the expectations and the next round.
        const FileSizeLimit full(c.limit);
        updater().check(quiet);
        finish();
      }
      EXPECT_EQ(dialogs_.shown, std::vector<Shown>{offer}) << c.what;
      EXPECT_EQ(dialogs_.opened, std::vector<std::string>{server_.origin() + "/get"}) << c.what;
      EXPECT_FALSE(updater_->ready()) << c.what;
      EXPECT_FALSE(fs::exists(updates() / "1.1")) << c.what << ": something left behind";
    }
  }
}

// Puts a link at each level of the staging path in turn. One above the version's folder makes the
// check refuse to stage, while one in place of the version's folder is removed and staging goes
// on.
TEST_F(UpdaterTest, ALinkInTheStagingPathIsNeverFollowed) {
  for (const char* linked : {"Tolvin", "Tolvin/Updates", "Tolvin/Updates/1.1"}) {
    // What the link points to, with a staging folder's name and contents of its own.
    const fs::path elsewhere = temp_.path() / "elsewhere";
    fs::remove_all(elsewhere);
    fs::remove_all(data_);
    // Wherever the link is, following it would reach a file here: from "Tolvin" the staging folder
    // would be Updates/1.1, from "Tolvin/Updates" it would be 1.1, and from the last one this
    // folder itself. The snapshot shows if any of them was touched.
    writeFileWithMode(elsewhere / "keep", "keep");
    writeFileWithMode(elsewhere / "1.1" / "keep", "keep");
    writeFileWithMode(elsewhere / "Updates" / "1.1" / "keep", "keep");
    fs::create_directories((data_ / linked).parent_path());
    fs::create_directory_symlink(elsewhere, data_ / linked);
    const auto before = snapshot(elsewhere);
    announce("1.1", "/zip", makeUpdate("1.1", key_));
    dialogs_ = {};
    updater().check(false);
    finish();
    EXPECT_EQ(snapshot(elsewhere), before) << linked;
    if (std::string(linked).ends_with("1.1")) {
      // The version's own folder is rebuilt: the link goes, never what it points to.
      EXPECT_TRUE(updater_->ready()) << linked;
      EXPECT_FALSE(fs::is_symlink(updates() / "1.1")) << linked;
    } else {
      EXPECT_EQ(
          dialogs_.shown,
          (std::vector<Shown>{{"alert", "The update didn't download", "Please try again later."}}))
          << linked;
      EXPECT_FALSE(updater_->ready()) << linked;
    }
  }
}

TEST_F(UpdaterTest, AnUpdatesFolderOfAnotherUserIsNeverUsedAndTheCheckSaysWhy) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can give a folder to another user";
  writeFileWithMode(updates() / "1.1" / "theirs", "theirs");
  // Only the Updates folder changes hands; the version's folder in it stays this user's. The owner
  // of the folder above is enough to refuse.
  ASSERT_EQ(::chown(updates().c_str(), 4242, 4242), 0);
  announce("1.1", "/zip", makeUpdate("1.1", key_));
  for (const bool quiet : {true, false}) {
    dialogs_ = {};
    updater().check(quiet);
    finish();
    const Shown refused{"alert", "The update didn't download",
                        updates().string() +
                            " belongs to another user (uid 4242), so Tolvin does not stage "
                            "updates in it."};
    // The reason, with the folder and the owner's uid, is given to a loud check only; a quiet one
    // ends without a word and stages nothing either.
    EXPECT_EQ(dialogs_.shown, quiet ? std::vector<Shown>{} : std::vector<Shown>{refused});
    EXPECT_FALSE(updater_->ready());
    EXPECT_EQ(readFile((updates() / "1.1" / "theirs").c_str()), "theirs");
  }
}

// What earlier runs left is cleared at the next check: staged versions never installed, and
// what interrupted swaps left beside the bundle. Nothing another Tolvin may be using is touched.
TEST_F(UpdaterTest, ACheckClearsWhatEarlierRunsLeftButNothingInUse) {
  writeFileWithMode(temp_.path() / "outside" / "kept", "kept");
  // None of these folders is locked, so they all go: 2.0 as well, since being newer than the
  // running version does not spare an unused download. The stray file goes too, and of "linked"
  // only the link, not the folder it leads to.
  writeFileWithMode(updates() / "0.9" / kBundleName / "Contents/Info.plist", "stale");
  writeFileWithMode(updates() / "2.0" / kStagedZipName, std::string(4096, 'z'));
  writeFileWithMode(updates() / "stray", "x");
  fs::create_directory_symlink(temp_.path() / "outside", updates() / "linked");
  writeFileWithMode(updates() / "1.5" / kStagedZipName, "another Tolvin's download");
  // The lock alone marks 1.5 as in use and keeps it; `held` has to live until the checks are over.
  const Fd held = holdAsAnotherTolvin(updates() / "1.5");
  const fs::path apps = running().parent_path();
  const std::string dead = std::to_string(endedProcess());
  // What a swap leaves beside the bundle ends in the number of the process that made it. These two
  // carry the number of one that has ended, so nobody will finish with them.
  const std::vector<std::string> left = {".Tolvin.app.update-" + dead,
                                         ".Tolvin.app.previous-" + dead};
  // Each of these misses one condition. The number at the end belongs to a running process (this
  // one, its parent, process 1) or is no number ("12x"), or the name is not a dot followed by this
  // bundle's own name and one of the two endings.
  const std::vector<std::string> kept = {
      ".Tolvin.app.update-" + std::to_string(::getpid()),   // this process's
      ".Tolvin.app.update-" + std::to_string(::getppid()),  // a running process's
      ".Tolvin.app.previous-1",
      ".Tolvin.app.update-12x",
      ".Other.app.update-" + dead,
      "Tolvin.app.update-" + dead,
      "notes"};
  for (const auto& name : left) writeFileWithMode(apps / name / "Contents/Linux/tolvin", "x");
  for (const auto& name : kept) writeFileWithMode(apps / name / "Contents/Linux/tolvin", "x");

  // The manifest offers nothing newer, which shows that clearing up belongs to every check and not
  // just to one that stages something.
  server_.announce(R"({"version": "1.0"})");
  updater().check(false);
  finish();
  EXPECT_EQ(dialogs_.shown,
            (std::vector<Shown>{{"alert", "Tolvin is up to date", "Version 1.0."}}));
  std::set<std::string> staged;
  for (const auto& e : fs::directory_iterator(updates())) staged.insert(e.path().filename());
  EXPECT_EQ(staged, std::set<std::string>{"1.5"});
  EXPECT_EQ(readFile((updates() / "1.5" / kStagedZipName).c_str()), "another Tolvin's download");
  EXPECT_EQ(readFile((temp_.path() / "outside" / "kept").c_str()), "kept");
  std::set<std::string> beside;
  for (const auto& e : fs::directory_iterator(apps)) beside.insert(e.path().filename());
  std::set<std::string> expected(kept.begin(), kept.end());
  expected.insert(kBundleName);
  EXPECT_EQ(beside, expected);

  // With no bundle in its place, an old one beside it may be the only copy left: it stays.
  writeFileWithMode(apps / left[1] / "Contents/Linux/tolvin", "the only copy");
  // The bundle's place is now empty. The first check removed a copy of this very name, so the
  // missing bundle is what makes the second one leave it.
  fs::rename(running(), temp_.path() / "moved");
  updater().check(true);
  finish();
  EXPECT_EQ(readFile((apps / left[1] / "Contents/Linux/tolvin").c_str()), "the only copy");
}

TEST_F(UpdaterTest, ACheckWhileOneRunsStartsNothing) {
  makeUpdate("1.1", key_);
  server_.announce(R"({"version": "1.0"})");
  // Holding the manifest keeps the first check running for certain while the other two are
  // started.
  server_.hold();
  updater().check(true);
  updater_->check(true);
  updater_->check(false);
  drain();
  // Of the two calls made meanwhile, only the loud one answers the user, even though the check in
  // progress is a quiet one.
  EXPECT_EQ(dialogs_.shown, (std::vector<Shown>{{"alert", "Downloading the new version…",
                                                 "Tolvin will let you know when it's ready."}}));
  EXPECT_TRUE(updater_->busy());
  server_.release();
  finish();
  EXPECT_EQ(server_.manifestRequests(), 1);
  // The quiet check ended; the next one runs normally.
  updater_->check(false);
  finish();
  EXPECT_EQ(dialogs_.shown.back(), (Shown{"alert", "Tolvin is up to date", "Version 1.0."}));
  EXPECT_EQ(server_.manifestRequests(), 2);
}

TEST_F(UpdaterTest, ABundleThePackageManagerKeepsIsNeverStagedAndPointsToTheDownload) {
  const Shown offer11{"offer", "Tolvin 1.1 is available",
                      "Tolvin was installed by your system's package manager; update it there."};
  Shown offer12 = offer11;
  offer12.title = "Tolvin 1.2 is available";
  std::vector<fs::path> asked;
  // Says from the start that the bundle can't be replaced, so the check has to find out before it
  // downloads anything. Each question is noted, to be counted at the end.
  canReplace_ = [&](const fs::path& bundle) {
    asked.push_back(bundle);
    return false;
  };
  announce("1.1", "/zip", makeUpdate("1.1", key_));
  // One updater for all the steps: the second quiet check stays silent because the first has
  // already offered 1.1.
  Updater& u = updater();
  struct Step {
    const char* what;
    bool quiet;
    std::optional<Shown> shown;  // the offer this check adds, if any
  };
  const Step steps[] = {
      {"the first quiet check", true, offer11},
      {"a later quiet check of the same version", true, std::nullopt},
      {"a check from the menu", false, offer11},
  };
  std::vector<Shown> expected;
  for (const Step& step : steps) {
    u.check(step.quiet);
    finish();
    // The dialogs are never emptied here, so the expected list grows along with them.
    if (step.shown) expected.push_back(*step.shown);
    EXPECT_EQ(dialogs_.shown, expected) << step.what;
  }
  // A newer version is offered again, quietly too.
  announce("1.2", "/zip", makeUpdate("1.2", key_));
  u.check(true);
  finish();
  expected.push_back(offer12);
  EXPECT_EQ(dialogs_.shown, expected);

  // Asked once by each of the four checks, three for 1.1 and one for 1.2, also by the one that
  // shows nothing. The three pages opened below are fewer because that check made no offer.
  EXPECT_EQ(asked, std::vector<fs::path>(4, running()));
  // "Download" opens the service's download page, each time it was offered.
  EXPECT_EQ(dialogs_.opened, std::vector<std::string>(3, server_.origin() + "/get"));
  EXPECT_FALSE(u.ready());
  EXPECT_TRUE(readyOnMain_.empty());
  EXPECT_FALSE(fs::exists(updates())) << "nothing downloaded or staged";
}

// Adds the way to a staged update and a check that a refused install changed nothing. The tests
// look at the results right after install(), without finish(): it has done its work by the time it
// returns.
class InstallTest : public UpdaterTest {
 protected:
  // Stages version 1.1 and answers the updater with it ready.
  Updater& staged() {
    announce("1.1", "/zip", makeUpdate("1.1", key_));
    updater().check(true);
    finish();
    // EXPECT rather than ASSERT, which can't be used in a function that returns a value.
    EXPECT_TRUE(updater_->ready());
    return *updater_;
  }
  void expectRunningUntouched(const std::map<std::string, std::string>& before) {
    EXPECT_EQ(snapshot(running()), before);
    // The parent's snapshot holds one entry more than the bundle's own, for the bundle folder
    // itself. The fixture's bundle has 4 entries (Contents, Info.plist, Linux, tolvin), so the
    // parent must have 5; a sixth would be something left over.
    EXPECT_EQ(snapshot(running().parent_path()).size(), before.size() + 1)
        << "something left next to the bundle";
    EXPECT_TRUE(relaunched_.empty());
    EXPECT_EQ(terminated_, 0);
  }
};

TEST_F(InstallTest, SwapsTheBundleInPlaceRemovesTheOldOneAndRelaunchesFromTheSamePath) {
  Updater& u = staged();
  // Versions staged since by other copies of Tolvin: the older ones are spent once 1.1 is
  // installed, unless another Tolvin still holds one; newer ones stay.
  for (const char* version : {"0.9", "1.0.5", "0.8", "1.2"})
    writeFileWithMode(updates() / version / kStagedZipName, "zip");
  const Fd held = holdAsAnotherTolvin(updates() / "0.8");
  u.install();
  std::set<std::string> staged;
  for (const auto& e : fs::directory_iterator(updates())) staged.insert(e.path().filename());
  // 0.9 and 1.0.5 come before 1.1 and go (1.0.5 because its second part, 0, is below 1). 0.8 is
  // older still, but its lock keeps it, and 1.2 is newer.
  EXPECT_EQ(staged, (std::set<std::string>{"0.8", "1.2"})) << "1.1's staging folder is spent";
  EXPECT_EQ(readFile((running() / "Contents/Linux/tolvin").c_str()), "new 1.1\n");
  EXPECT_EQ(readFile((running() / "Contents/Info.plist").c_str()), testing::infoPlist("1.1"));
  // The old copy is gone from the staging folder, and nothing is left beside the bundle.
  EXPECT_FALSE(fs::exists(updates() / "1.1" / kBundleName));
  EXPECT_EQ(snapshot(running().parent_path()).size(), snapshot(running()).size() + 1);
  EXPECT_EQ(relaunched_, std::vector<fs::path>{running()});
  EXPECT_EQ(terminated_, 1);
  EXPECT_TRUE(dialogs_.shown.empty());
}

TEST_F(InstallTest, WithNothingReadyDoesNothing) {
  // This updater has never run a check, so it has no update in hand and must not even show a
  // dialog.
  updater().install();
  drain();
  EXPECT_TRUE(dialogs_.shown.empty());
  EXPECT_TRUE(relaunched_.empty());
  EXPECT_EQ(terminated_, 0);
}

TEST_F(InstallTest, OutsideABundleOffersTheDownload) {
  // Set before staged() builds the updater. Staging works without a bundle to replace; only the
  // install has nowhere to go.
  bundle_ = std::nullopt;
  staged().install();
  EXPECT_EQ(dialogs_.shown,
            (std::vector<Shown>{{"offer", "Tolvin 1.1 is available", kCannotUpdateHere}}));
  EXPECT_EQ(dialogs_.opened, std::vector<std::string>{server_.origin() + "/get"});
  EXPECT_TRUE(relaunched_.empty());
  EXPECT_EQ(terminated_, 0);
}

TEST_F(InstallTest, AFailedSwapLeavesTheRunningBundleAsItWasAndCanBeTriedAgain) {
  struct Case {
    const char* what;
    std::function<void(const fs::path& staged)> spoil;
  };
  // Each case spoils the bundle after it was staged and passed its checks, so the install has to
  // check again rather than rely on the earlier result.
  const Case cases[] = {
      {"the staged bundle gone", [](const fs::path& s) { fs::remove_all(s); }},
      {"the staged bundle changed after its check",
       [](const fs::path& s) { writeFileWithMode(s / "Contents/Linux/extra", "x", 0755); }},
      {"the staged bundle replaced by a link to its signed self",
       [](const fs::path& s) {
         fs::rename(s, s.parent_path() / "real");
         fs::create_directory_symlink("real", s);
       }},
      {"the staged bundle relabelled and signed again",
       [this](const fs::path& s) {
         // Signed with the right key, so the signature holds, but the label now says 1.2 while the
         // update in hand is 1.1.
         writeFileWithMode(s / "Contents/Info.plist", testing::infoPlist("1.2"));
         sign::signBundle(s, key_, kIdentifier, kTeam);
       }},
  };
  for (const Case& c : cases) {
    const auto before = snapshot(running());
    dialogs_ = {};
    // Stages 1.1 afresh with a new updater, so the damage done by the previous case is replaced.
    Updater& u = staged();
    c.spoil(u.ready()->app);
    u.install();
    // The second call shows that a failure does not use the update up: it is tried again and ends
    // in the same offer, hence two dialogs.
    u.install();
    ASSERT_EQ(dialogs_.shown.size(), 2u) << c.what;
    for (const Shown& shown : dialogs_.shown) {
      EXPECT_EQ(shown.title, "Tolvin 1.1 is available") << c.what;
      // The reason in brackets differs from case to case, so only the text around it is compared.
      EXPECT_TRUE(shown.text.starts_with("The update couldn't be installed (")) << shown.text;
      EXPECT_TRUE(shown.text.ends_with("). Download it instead?")) << shown.text;
    }
    expectRunningUntouched(before);
    EXPECT_TRUE(u.ready()) << "the update stays ready";
  }
}

TEST_F(InstallTest, ABundleThisUserCannotReplaceIsNeverTouched) {
  // Replaceable when the update was staged, no longer when it is installed.
  std::vector<fs::path> asked;
  bool replaceable = true;
  canReplace_ = [&](const fs::path& bundle) {
    asked.push_back(bundle);
    return replaceable;
  };
  const auto before = snapshot(running());
  Updater& u = staged();
  const auto stagedBefore = snapshot(u.ready()->app);
  replaceable = false;
  // Staging has asked already. Cleared, the list shows that install() asks again, once, instead of
  // relying on the earlier answer.
  asked.clear();
  u.install();
  EXPECT_EQ(asked, std::vector<fs::path>{running()});
  EXPECT_EQ(dialogs_.shown,
            (std::vector<Shown>{{"offer", "Tolvin 1.1 is available", kCannotUpdateHere}}));
  EXPECT_EQ(dialogs_.opened, std::vector<std::string>{server_.origin() + "/get"});
  expectRunningUntouched(before);
  EXPECT_EQ(snapshot(u.ready()->app), stagedBefore);
}

// The bundle is moved out of the staging folder as it was held open since it was staged: a folder
// or a link put in its place by name is never what is installed.
TEST_F(InstallTest, TheUpdateIsTakenFromItsStagingFolderAsHeldOpen) {
  // The updater has unpacked its own copy by now, so makeBundle() may rebuild the build folder of
  // 1.1 below without touching it.
  Updater& u = staged();
  // A bundle as well signed and labelled, somewhere else.
  const fs::path impostor = makeBundle("1.1", key_, kIdentifier, kTeam, "1.1");
  writeFileWithMode(impostor / "Contents/Linux/tolvin", "impostor\n", 0755);
  // Signed again with the right key after the change, so neither signature nor label can tell it
  // from the real one; only its origin can.
  sign::signBundle(impostor, key_, kIdentifier, kTeam);
  fs::rename(updates() / "1.1", updates() / "moved");
  // By name, the staged path now leads to the impostor, while the real folder lives on as "moved".
  // An install that opened the path again would take the wrong bundle.
  fs::create_directory_symlink(impostor.parent_path(), updates() / "1.1");
  u.install();
  // What follows << is evaluated only when the expectation fails, so front() is not called on an
  // empty list.
  EXPECT_TRUE(dialogs_.shown.empty()) << dialogs_.shown.front();
  EXPECT_EQ(readFile((running() / "Contents/Linux/tolvin").c_str()), "new 1.1\n");
  EXPECT_EQ(readFile((impostor / "Contents/Linux/tolvin").c_str()), "impostor\n");
  EXPECT_EQ(terminated_, 1);
}

TEST_F(InstallTest, AStagingFolderNoLongerThisUsersAloneIsClosedOrRefused) {
  // Opened to others after staging: closed again, and the update installs.
  {
    Updater& u = staged();
    // Opens both the Updates folder and the version's own to everybody. The install has to bring
    // the permissions back to 0700 rather than refuse, since the folders still belong to this
    // user.
    fs::permissions(updates(), fs::perms(0777));
    fs::permissions(updates() / "1.1", fs::perms(0777));
    u.install();
    EXPECT_TRUE(dialogs_.shown.empty()) << dialogs_.shown.front();
    EXPECT_EQ(readFile((running() / "Contents/Linux/tolvin").c_str()), "new 1.1\n");
    EXPECT_EQ(fs::status(updates()).permissions(), fs::perms(0700));
  }
  if (::geteuid() != 0) GTEST_SKIP() << "only root can give a folder to another user";
  // Given to another user: refused, with the reason, and nothing is touched.
  writeFileWithMode(running() / "Contents/Linux/tolvin", "old\n", 0755);
  // The first install relaunched and terminated once. expectRunningUntouched() wants neither to
  // have happened, so the counts start again, just as the old bytes written above make a second
  // swap visible.
  relaunched_.clear();
  terminated_ = 0;
  const auto before = snapshot(running());
  Updater& u = staged();
  // Given away only after staging succeeded, so it is the install that has to notice the new
  // owner.
  ASSERT_EQ(::chown((updates() / "1.1").c_str(), 4242, 4242), 0);
  u.install();
  EXPECT_EQ(
      dialogs_.shown,
      (std::vector<Shown>{{"offer", "Tolvin 1.1 is available",
                           "The update couldn't be installed (" + (updates() / "1.1").string() +
                               " belongs to another user (uid 4242), so Tolvin does not "
                               "stage updates in it). Download it instead?"}}));
  expectRunningUntouched(before);
}

TEST_F(InstallTest, AnUpdateStagedOnAnotherFileSystemIsCopiedBesideTheBundleFirst) {
  struct stat shm {};
  struct stat here {};
  // Different device numbers mean different file systems, and rename() can't move a folder from
  // one to another. With only one at hand this path can't be tried, so the test is skipped.
  if (::stat("/dev/shm", &shm) != 0 || ::stat(temp_.path().c_str(), &here) != 0 ||
      shm.st_dev == here.st_dev || ::access("/dev/shm", W_OK) != 0)
    GTEST_SKIP() << "no second file system to stage on";
  std::string pattern = "/dev/shm/tolvin-test.XXXXXX";
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  // Set before staged() builds the updater, so it stages on the other file system while the bundle
  // stays under temp_.
  data_ = pattern;
  staged().install();
  EXPECT_EQ(readFile((running() / "Contents/Linux/tolvin").c_str()), "new 1.1\n");
  // A copy, unlike a rename, has to carry the mode over itself; without the execute bits the new
  // version could not be started.
  fs::perms mode = fs::status(running() / "Contents/Linux/tolvin").permissions();
  EXPECT_EQ(unsigned(mode) & 0777, 0755u);
  // The copy made beside the bundle for the last step must be gone as well: nothing but the bundle
  // may be in its folder.
  EXPECT_EQ(snapshot(running().parent_path()).size(), snapshot(running()).size() + 1);
  EXPECT_EQ(terminated_, 1);
  EXPECT_FALSE(fs::exists(updates() / "1.1" / kBundleName));
  // This folder is outside temp_, so it has to be removed by hand.
  fs::remove_all(pattern);
}

}  // namespace
}  // namespace tolvin
