// The remote-control session against a portal that can remember the person's answer
// (RemoteDesktop version 2, support/fake_portal.py), on a session bus of the test's own: the
// restore token goes from the keyring to the next session and back; the desktop ending a
// session, and a stream told without its size.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/keychain.h"
#include "fakes/fake_secret_store.h"
#include "platform/linux/portal_session.h"
#include "platform/subprocess.h"
#include "support/private_bus.h"
#include "support/temp_dir.h"

namespace tolvin {
namespace {

using namespace std::chrono_literals;
using testing::FakeSecretStore;
using testing::PrivateBus;
using testing::TempDir;

constexpr const char* kService = "app.tolvin.Tolvin.test";

// The restore token a request's options carry.
std::optional<std::string> sentToken(const nlohmann::json& options) {
  if (!options.contains("restore_token")) return std::nullopt;
  return options["restore_token"].get<std::string>();
}

// One session's start: what the keyring held and what the portal answered.
struct Restart {
  const char* name;
  // Written to the keyring by another program before the start; none: as the last start left it.
  std::optional<std::string> storedElsewhere;
  const char* startToken;           // the token Start answers with; "-": none
  std::optional<std::string> sent;  // the token SelectDevices should get
  std::string kept;                 // the keyring's token afterwards
  bool written;                     // whether the start wrote to the keyring
};

class PortalVersion2Test : public ::testing::Test {
 protected:
  ~PortalVersion2Test() override {
    if (!portal_) return;
    portal_->signal(SIGTERM);
    portal_->waitFor(5s);
  }

  // Starts the portal, whose Starts answer with `tokens` in turn, and waits until it is there.
  void startPortal(const std::vector<std::string>& tokens,
                   const std::vector<std::pair<std::string, std::string>>& environment = {}) {
    std::vector<std::string> args = {std::string(TOLVIN_TESTS_DIR) + "/support/fake_portal.py",
                                     record().string()};
    args.insert(args.end(), tokens.begin(), tokens.end());
    portal_ = Subprocess::spawn({.executable = "/usr/bin/python3",
                                 .args = std::move(args),
                                 .environment = environmentWith(environment),
                                 .onErrorOutput = [](std::string_view text) {
                                   std::fprintf(stderr, "%.*s", int(text.size()), text.data());
                                 }});
    ASSERT_TRUE(PrivateBus::eventually([&] { return std::filesystem::exists(record()); }))
        << "the fake portal did not take its name";
  }

  // As the desktop's "stop sharing": the portal ends every session.
  void stopSharing() { portal_->signal(SIGUSR1); }

  // The options of every call `method` the portal got, in order.
  std::vector<nlohmann::json> received(const std::string& method) const {
    std::vector<nlohmann::json> calls;
    std::ifstream in(record());
    for (std::string line; std::getline(in, line);) {
      const auto call = nlohmann::json::parse(line, nullptr, false);
      if (call.is_object() && call.value("method", "") == method) {
        calls.push_back(call.value("options", nlohmann::json::object()));
      }
    }
    return calls;
  }

  std::size_t writes() const {
    std::size_t count = 0;
    for (const auto& call : store_.calls()) count += call == "add" || call == "remove";
    return count;
  }

  std::optional<std::string> stored() {
    return store_.lookup(kService, PortalSession::kRestoreTokenAccount).value;
  }

  PrivateBus bus_;
  TempDir dir_;
  FakeSecretStore store_;
  Keychain keychain_{store_, kService};

 private:
  std::filesystem::path record() const { return dir_.path() / "portal-calls.jsonl"; }

  std::shared_ptr<Subprocess> portal_;
};

TEST_F(PortalVersion2Test, EachStartSendsTheKeptTokenAndKeepsTheNewOne) {
  const std::vector<Restart> restarts = {
      {"the first start, nothing kept", std::nullopt, "token-1", std::nullopt, "token-1", true},
      {"the next start", std::nullopt, "token-2", "token-1", "token-2", true},
      {"the portal answers with the same token", std::nullopt, "token-2", "token-2", "token-2",
       false},
      {"the portal answers without a token", std::nullopt, "-", "token-2", "token-2", false},
      {"another program left an empty token", "", "token-3", std::nullopt, "token-3", true},
  };
  std::vector<std::string> tokens;
  for (const auto& restart : restarts) tokens.push_back(restart.startToken);
  startPortal(tokens);

  for (std::size_t i = 0; i < restarts.size(); ++i) {
    const Restart& restart = restarts[i];
    SCOPED_TRACE(restart.name);
    if (restart.storedElsewhere) {
      store_.changeElsewhere(kService, PortalSession::kRestoreTokenAccount,
                             restart.storedElsewhere);
    }
    const std::size_t writesBefore = writes();
    {
      const auto session = PortalSession::start({.consentLimit = 10s, .tokens = &keychain_});
      EXPECT_TRUE(session->hasPointer());
    }
    keychain_.settle(5s);

    const auto devices = received("SelectDevices");
    ASSERT_EQ(devices.size(), i + 1);
    const nlohmann::json& options = devices[i];
    EXPECT_EQ(options.value("persist_mode", -1), 2) << options.dump();
    EXPECT_EQ(options.value("types", -1), 3) << options.dump();
    EXPECT_EQ(sentToken(options), restart.sent) << options.dump();
    EXPECT_EQ(stored(), restart.kept);
    EXPECT_EQ(writes() > writesBefore, restart.written);
  }
  // Each session was closed on the portal when it was dropped.
  EXPECT_EQ(received("Close").size(), restarts.size());
}

// The desktop ends the session (the person stopped sharing): the session knows at once, and
// input to it fails saying so.
TEST_F(PortalVersion2Test, TheDesktopEndingTheSessionEndsItAndItsInput) {
  startPortal({"-"});
  const auto session = PortalSession::start({.consentLimit = 10s, .tokens = &keychain_});
  session->pointerMotionAbsolute({1, 1});
  EXPECT_FALSE(session->ended());
  stopSharing();
  EXPECT_TRUE(PrivateBus::eventually([&] { return session->ended(); }));
  try {
    session->pointerMotionAbsolute({2, 2});
    FAIL() << "input went to an ended session";
  } catch (const Error& e) {
    EXPECT_EQ(e.code(), static_cast<int>(PortalFailure::kEnded));
  }
}

// The portal may tell a stream without its size: the session starts, and the frames' own size
// is the point space (an empty area).
TEST_F(PortalVersion2Test, AStreamToldWithoutItsSizeStillStartsTheSession) {
  startPortal({"-"}, {{"FAKE_PORTAL_NO_SIZE", "1"}});
  const auto session = PortalSession::start({.consentLimit = 10s, .tokens = &keychain_});
  EXPECT_EQ(session->stream().nodeId, 42u);
  EXPECT_EQ(session->stream().area.width, 0);
  EXPECT_EQ(session->stream().area.height, 0);
  // A portal without mutter behind it takes motion in the area's points, as it documents.
  EXPECT_EQ(session->stream().motion, MotionUnit::kAreaPoints);
}

}  // namespace
}  // namespace tolvin
