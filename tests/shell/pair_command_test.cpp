#include "shell/pair_command.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

#include "agent/device_agent.h"
#include "coder/local_coder.h"
#include "core/fd.h"
#include "core/keychain.h"
#include "core/main_queue.h"
#include "core/prefs.h"
#include "core/text.h"
#include "fakes/fake_display.h"
#include "fakes/fake_secret_store.h"
#include "fakes/fake_sleeper.h"
#include "fakes/fake_workspace.h"
#include "platform/http.h"
#include "platform/linux/secret_store_file.h"
#include "support/temp_dir.h"

namespace tolvin {
namespace {

TEST(PairCommandTest, ServerAddresses) {
  struct Case {
    const char* in;
    std::optional<std::string> out;
  };
  const std::vector<Case> cases = {
      {"http://127.0.0.1:8080", "http://127.0.0.1:8080"},
      {" https://tolvin.example/// \n", "https://tolvin.example"},
      {"https://h.example/base/", "https://h.example/base"},
      {"ftp://h.example", std::nullopt},
      {"h.example", std::nullopt},
      {"http://", std::nullopt},
      {"http:///path", std::nullopt},
      {"http://h.example/?q=1", std::nullopt},
      {"http://h ex", std::nullopt},
      {"http://user@h.example", std::nullopt},
      {"", std::nullopt},
      {"https://b\xC3\xBC"
       "cher.example",
       "https://b\xC3\xBC"
       "cher.example"},
      {"http://h\xFF.example", std::nullopt},  // not UTF-8: it could never be stored
      {"http://h.example/\xED\xA0\x80", std::nullopt},
      {"http://h.example/\xC3", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(normalizeServer(c.in), c.out) << c.in;
}

TEST(PairCommandTest, Tokens) {
  EXPECT_EQ(normalizeToken("abc123\n"), "abc123");
  EXPECT_EQ(normalizeToken("  \n"), std::nullopt);
  EXPECT_EQ(normalizeToken("a\r\nx-injected: 1"), std::nullopt);  // would forge a header
  EXPECT_EQ(normalizeToken("a b"), std::nullopt);
  // It is sent as a header on every poll: at most 4 KiB.
  EXPECT_EQ(normalizeToken(std::string(kMaxTokenBytes, 'x') + "\n"),
            std::string(kMaxTokenBytes, 'x'));
  EXPECT_EQ(normalizeToken(std::string(kMaxTokenBytes + 1, 'x')), std::nullopt);
}

TEST(PairCommandTest, StoresOriginAndTokenOrExitsTwo) {
  testing::TempDir dir;
  Prefs prefs(dir.path() / "settings.json");
  testing::FakeSecretStore secrets;
  Keychain keychain(secrets, "svc");
  testing::FakeSleeper sleeper;
  MainQueue queue(g_main_context_default());
  Http http;
  auto coder =
      std::make_shared<LocalCoder>(CoderContext{prefs, sleeper, dir.path().string(), "/bin/true"});
  testing::FakeDisplay display;
  testing::FakeWorkspace workspace;
  testing::FakePermissions permissions;
  const auto agent = std::make_shared<DeviceAgent>(
      AgentContext{prefs, keychain, sleeper, queue, http, *coder, display, workspace, permissions});
  // The agent is asked for only once the arguments and the token are good.
  int asked = 0;
  const PairingAgent pairing = [&](std::string&) {
    ++asked;
    return agent;
  };

  struct Case {
    std::vector<std::string> args;
    std::optional<std::string> input;  // none: standard input cannot be read
    bool inputRead;                    // bad arguments are reported without waiting for a token
  };
  const std::vector<Case> failing = {
      {{"--server", "nonsense"}, "sekrit-7f3a\n", false},
      {{"--server", "http://h.example"}, "\n", true},
      {{"--server", "http://h.example"}, std::nullopt, true},
      {{}, "sekrit-7f3a\n", false},
      {{"--bogus"}, "sekrit-7f3a\n", false},
      {{"--server", "http://h\xFF.example"}, "sekrit-7f3a\n", false},
      {{"--server", "http://h.example/\nsecond line"}, "sekrit-7f3a\n", false},
      {{"--bogus\x1B[2J\n"}, "sekrit-7f3a\n", false},
      // More than a token and its line end (an endless /dev/zero is cut there).
      {{"--server", "http://h.example"}, std::string(kMaxTokenInputBytes + 1, '\0'), true},
      {{"--server", "http://h.example"},
       "sekrit-7f3a" + std::string(kMaxTokenInputBytes, ' '),
       true},
  };
  for (const auto& c : failing) {
    bool read = false;
    std::string message;
    const auto input = [&] {
      read = true;
      return c.input;
    };
    EXPECT_EQ(pairCommand(c.args, input, message, pairing), 2);
    EXPECT_EQ(read, c.inputRead) << message;
    EXPECT_EQ(std::count(message.begin(), message.end(), '\n'), 1) << message;
    EXPECT_EQ(message.back(), '\n') << message;
    EXPECT_TRUE(isValidUtf8(message)) << message;
    EXPECT_EQ(message.find('\x1B'), std::string::npos) << message;
    EXPECT_EQ(message.find("sekrit-7f3a"), std::string::npos);  // the token is never echoed
    if (c.input && c.input->size() > kMaxTokenInputBytes) {
      EXPECT_NE(message.find("standard input holds more than a device token"), std::string::npos)
          << message;
    }
  }
  EXPECT_EQ(agent->server(), std::nullopt);
  EXPECT_EQ(agent->token(), std::nullopt);
  EXPECT_EQ(asked, 0);

  std::string message;
  const auto input = [] { return std::optional<std::string>("secret-token\n"); };
  EXPECT_EQ(pairCommand({"--server", "http://127.0.0.1:9/"}, input, message, pairing), 0);
  EXPECT_EQ(agent->server(), "http://127.0.0.1:9");
  EXPECT_EQ(agent->token(), "secret-token");
  EXPECT_TRUE(message.empty());
  // The longest token with its line end is within what is read.
  const std::string longest(kMaxTokenBytes, 'x');
  EXPECT_EQ(pairCommand(
                {"--server", "http://127.0.0.1:9"},
                [&] { return std::optional<std::string>(longest + "\r\n"); }, message, pairing),
            0)
      << message;
  EXPECT_EQ(agent->token(), longest);

  // A keyring out of reach (no session bus, or one that never answers): exit 1 with why, and
  // nothing stored.
  const auto server = prefs.stringFor("server");
  message.clear();
  EXPECT_EQ(pairCommand({"--server", "http://other.example"}, input, message,
                        [](std::string& refusal) {
                          refusal =
                              "the keyring that keeps the token cannot be reached: the session "
                              "bus at unix:path=/run/b did not answer within 25 s";
                          return std::shared_ptr<DeviceAgent>();
                        }),
            1);
  EXPECT_EQ(message,
            "tolvin pair: the keyring that keeps the token cannot be reached: the session bus at "
            "unix:path=/run/b did not answer within 25 s; nothing was stored\n");
  EXPECT_EQ(prefs.stringFor("server"), server);

  // The caller gave the agent its store for --token-file.
  message.clear();
  EXPECT_EQ(
      pairCommand({"--server", "http://127.0.0.1:9", "--token-file"}, input, message, pairing), 0);
  EXPECT_TRUE(message.empty());

  // Settings that cannot be saved (a file stands where their folder goes): exit 1, and no
  // token is stored for an origin that was not.
  const std::filesystem::path blocked = dir.path() / "not-a-folder";
  std::ofstream(blocked) << "x";
  Prefs unsaved(blocked / "settings.json");
  testing::FakeSecretStore otherSecrets;
  Keychain otherKeychain(otherSecrets, "svc");
  const auto stuck = std::make_shared<DeviceAgent>(AgentContext{
      unsaved, otherKeychain, sleeper, queue, http, *coder, display, workspace, permissions});
  message.clear();
  EXPECT_EQ(pairCommand({"--server", "http://127.0.0.1:9"}, input, message,
                        [&](std::string&) { return stuck; }),
            1);
  EXPECT_NE(message.find("could not be stored in the settings file"), std::string::npos);
  EXPECT_EQ(stuck->token(), std::nullopt);

  // A token file that cannot be made (a file stands where its folder goes): exit 1, and the
  // message says where it was to go.
  FileSecretStore blockedFiles(FileSecretStore::Kind::privateFiles, blocked);
  Keychain fileKeychain(blockedFiles, "svc");
  const auto unstored = std::make_shared<DeviceAgent>(AgentContext{
      prefs, fileKeychain, sleeper, queue, http, *coder, display, workspace, permissions});
  message.clear();
  EXPECT_EQ(pairCommand({"--server", "http://127.0.0.1:9", "--token-file"}, input, message,
                        [&](std::string&) { return unstored; }),
            1);
  EXPECT_EQ(message.find("tolvin pair: the token could not be stored in " +
                         (blocked / "svc" / "token").string() + " ("),
            0u)
      << message;
  EXPECT_TRUE(message.ends_with("); any earlier pairing is kept\n")) << message;
}

// Writes to regular files fail past `bytes`, as on a disk that is full, while it lives.
class FilesLimitedTo {
 public:
  explicit FilesLimitedTo(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &old_);
    oldHandler_ = std::signal(SIGXFSZ, SIG_IGN);  // the write fails rather than ending us
    const rlimit limited{bytes, old_.rlim_max};
    ::setrlimit(RLIMIT_FSIZE, &limited);
  }
  ~FilesLimitedTo() {
    ::setrlimit(RLIMIT_FSIZE, &old_);
    std::signal(SIGXFSZ, oldHandler_);
  }
  FilesLimitedTo(const FilesLimitedTo&) = delete;
  FilesLimitedTo& operator=(const FilesLimitedTo&) = delete;

 private:
  rlimit old_{};
  void (*oldHandler_)(int) = nullptr;
};

// `tolvin pair` into the token file as it pairs on a server: a new pairing takes the old one's
// place in one step, so a running agent reading meanwhile finds the old token or the new and
// never none; one that cannot be written (a full disk) exits 1 saying why, and the old pairing
// stays.
TEST(PairCommandTest, ANewPairingReplacesTheTokenFileInOneStepAndAFailedOneKeepsTheOld) {
  testing::TempDir dir;
  Prefs prefs(dir.path() / "settings.json");
  FileSecretStore files(FileSecretStore::Kind::privateFiles, dir.path() / "config");
  Keychain keychain(files, "svc");
  testing::FakeSleeper sleeper;
  MainQueue queue(g_main_context_default());
  Http http;
  auto coder =
      std::make_shared<LocalCoder>(CoderContext{prefs, sleeper, dir.path().string(), "/bin/true"});
  testing::FakeDisplay display;
  testing::FakeWorkspace workspace;
  testing::FakePermissions permissions;
  const auto agent = std::make_shared<DeviceAgent>(
      AgentContext{prefs, keychain, sleeper, queue, http, *coder, display, workspace, permissions});
  const auto pair = [&](const std::string& token, std::string& message) {
    return pairCommand(
        {"--server", "http://127.0.0.1:9", "--token-file"},
        [&] { return std::optional<std::string>(token + "\n"); }, message,
        [&](std::string&) { return agent; });
  };
  const std::filesystem::path file = dir.path() / "config" / "svc" / "token";
  std::string message;
  ASSERT_EQ(pair("first-token", message), 0) << message;

  // Another process, the running agent, looks at the file all along.
  std::atomic<bool> pairing{true};
  std::atomic<int> missing{0};
  std::thread reader([&] {
    while (pairing) {
      if (::access(file.c_str(), F_OK) != 0) ++missing;
    }
  });
  for (int i = 0; i < 100; ++i) {
    EXPECT_EQ(pair(i % 2 == 0 ? "second-token" : "first-token", message), 0) << message;
  }
  pairing = false;
  reader.join();
  EXPECT_EQ(missing, 0) << "the token file was gone while it was replaced";
  EXPECT_EQ(readFile(file.c_str()), "first-token");

  // The settings fit; the longest token does not.
  message.clear();
  {
    const FilesLimitedTo limit(1024);
    EXPECT_EQ(pair(std::string(kMaxTokenBytes, 'x'), message), 1);
  }
  EXPECT_EQ(message, "tolvin pair: the token could not be stored in " + file.string() +
                         " (File too large); any earlier pairing is kept\n");
  EXPECT_EQ(readFile(file.c_str()), "first-token");
  EXPECT_EQ(agent->token(), "first-token");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(file.parent_path()),
                          std::filesystem::directory_iterator()),
            1);
}

}  // namespace
}  // namespace tolvin
