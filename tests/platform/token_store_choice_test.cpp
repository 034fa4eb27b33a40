// Where the device token is kept: the keyring on desktops, a private file where there is none,
// systemd's credential where the unit hands one over, and what the person asked for.
#include "platform/token_store_choice.h"

#include <gtest/gtest.h>

namespace tolvin {
namespace {

using Kind = TokenStoreKind;
using Reason = TokenStoreReason;

TEST(TokenStoreChoiceTest, AskedForFirstThenWhereTheTokenIsThenTheKeyringIfThere) {
  struct Case {
    const char* name;
    TokenStoreFacts facts;
    bool secretService;
    TokenStoreChoice choice;
    bool busAsked;
  };
  const std::vector<Case> cases = {
      {"a desktop", {}, true, {Kind::keyring, Reason::secretService}, true},
      {"a server", {}, false, {Kind::file, Reason::noSecretService}, true},
      {"--token-file on a desktop",
       {.fileAsked = true},
       true,
       {Kind::file, Reason::askedOnCommandLine},
       false},
      {"--token-file inside the unit",
       {.fileAsked = true, .credentialGiven = true},
       false,
       {Kind::file, Reason::askedOnCommandLine},
       false},
      {"the unit's credential",
       {.credentialGiven = true, .setting = "keyring", .fileThere = true},
       true,
       {Kind::credential, Reason::credentialGiven},
       false},
      {"the setting asks for the file",
       {.setting = "file"},
       true,
       {Kind::file, Reason::setting},
       false},
      {"the setting asks for the keyring",
       {.setting = "keyring", .fileThere = true},
       false,
       {Kind::keyring, Reason::setting},
       false},
      {"a setting of another value",
       {.setting = "vault"},
       true,
       {Kind::keyring, Reason::secretService},
       true},
      // Paired through the file before a keyring appeared: the token is where it was put.
      {"a token file from an earlier pairing",
       {.fileThere = true},
       true,
       {Kind::file, Reason::fileThere},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bool asked = false;
    const TokenStoreChoice choice = chooseTokenStore(c.facts, [&] {
      asked = true;
      return c.secretService;
    });
    EXPECT_EQ(choice, c.choice);
    EXPECT_EQ(asked, c.busAsked);
  }
}

// `tolvin pair --token-file` is refused where the agent would read the token elsewhere, and
// says what makes it; a keyring on the bus is no reason, as the file outweighs it once there.
TEST(TokenStoreChoiceTest, TheTokenFileIsRefusedWhereTheAgentReadsAnotherStore) {
  struct Case {
    const char* name;
    TokenStoreFacts facts;
    const char* named;  // in the refusal; none when the file is read
  };
  const std::vector<Case> cases = {
      {"a desktop or a server", {}, nullptr},
      {"the setting asks for the file", {.setting = "file"}, nullptr},
      {"a setting of another value", {.setting = "vault"}, nullptr},
      {"a token file from an earlier pairing", {.fileThere = true}, nullptr},
      {"the setting asks for the keyring",
       {.setting = "keyring", .fileThere = true},
       "\"tokenStore\" setting says \"keyring\""},
      {"the unit's credential", {.credentialGiven = true, .setting = "file"}, "credential"},
      {"asked for, inside a unit with a credential",
       {.fileAsked = true, .credentialGiven = true},
       "credential"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<std::string> refusal = tokenFileUnread(c.facts);
    if (c.named == nullptr) {
      EXPECT_EQ(refusal, std::nullopt);
    } else {
      ASSERT_TRUE(refusal);
      EXPECT_NE(refusal->find(c.named), std::string::npos) << *refusal;
    }
  }
}

}  // namespace
}  // namespace tolvin
