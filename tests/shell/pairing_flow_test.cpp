#include "shell/pairing_flow.h"

#include <gtest/gtest.h>

#include "build_config.h"

namespace tolvin {
namespace {

TEST(SessionNeedsPairing, OnlyASignedInUserThisComputerIsNotPairedFor) {
  using O = std::optional<std::string>;
  struct Case {
    O user;
    bool underWay;
    O token, pairedUser;
    bool pairs;
  };
  const Case cases[] = {
      {std::nullopt, false, std::nullopt, std::nullopt, false},  // signed out never unpairs
      {"u1", true, std::nullopt, std::nullopt, false},           // one pairing at a time
      {"u1", false, "tok", "u1", false},                         // paired already
      {"u1", false, std::nullopt, std::nullopt, true},
      {"u1", false, "tok", std::nullopt, true},  // a token of unknown user
      {"u2", false, "tok", "u1", true},          // another user
      {"U1", false, "tok", "u1", true},          // ids compare exactly
      {"u1", false, std::nullopt, "u1", true},   // the token was revoked
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sessionNeedsPairing(c.user, c.underWay, c.token, c.pairedUser), c.pairs)
        << c.user.value_or("(none)") << " " << c.pairedUser.value_or("(none)");
  }
}

TEST(WindowBase, AppUrlThenTheAgentsServerThenTheDefault) {
  EXPECT_EQ(windowBase("https://a.test/", "https://b.test"), "https://a.test");
  EXPECT_EQ(windowBase(std::nullopt, "http://127.0.0.1:8080"), "http://127.0.0.1:8080");
  EXPECT_EQ(windowBase("javascript:alert(1)", "https://b.test"), "https://b.test");
  EXPECT_EQ(windowBase(std::nullopt, std::nullopt), TOLVIN_DEFAULT_SERVER);
}

TEST(PairingValues, ServerPlatformAndPrettyName) {
  EXPECT_EQ(serverFromBase("https://tolvin.example/"), "https://tolvin.example");
  EXPECT_EQ(serverFromBase("http://127.0.0.1:8080///"), "http://127.0.0.1:8080");
  EXPECT_EQ(serverFromBase("https://tolvin.example"), "https://tolvin.example");
  const std::string osRelease = "NAME=\"Debian\"\nPRETTY_NAME=\"Debian GNU/Linux 13 (trixie)\"\n";
  EXPECT_EQ(shellAssignment(osRelease, "PRETTY_NAME"), "Debian GNU/Linux 13 (trixie)");
  EXPECT_EQ(shellAssignment(osRelease, "NAME"), "Debian");
  EXPECT_EQ(shellAssignment("PRETTY_HOSTNAME='A \\\"b\\\"'\n", "PRETTY_HOSTNAME"), "A \"b\"");
  EXPECT_EQ(shellAssignment("PRETTY_NAME=Plain\n", "PRETTY_NAME"), "Plain");
  EXPECT_EQ(shellAssignment("XPRETTY_NAME=x\n", "PRETTY_NAME"), "");
  EXPECT_EQ(pairingPlatform("Debian GNU/Linux 13", "6.1.0-9-amd64"),
            "Linux Debian GNU/Linux 13 (6.1.0-9-amd64)");
}

}  // namespace
}  // namespace tolvin
