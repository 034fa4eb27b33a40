// Needs a Secret Service on the session bus (scripts/test starts gnome-keyring).
#include "core/keychain.h"

#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include "platform/linux/secret_store_libsecret.h"
#include "platform/subprocess.h"

#include <thread>

namespace tolvin {
namespace {

// How many items hold this service and account, whatever their schema.
int countItems(const std::string& service, const std::string& account) {
  GHashTable* attributes = g_hash_table_new(g_str_hash, g_str_equal);
  g_hash_table_insert(attributes, const_cast<char*>("service"), const_cast<char*>(service.c_str()));
  g_hash_table_insert(attributes, const_cast<char*>("account"), const_cast<char*>(account.c_str()));
  GList* items =
      secret_service_search_sync(nullptr, nullptr, attributes, SECRET_SEARCH_ALL, nullptr, nullptr);
  g_hash_table_unref(attributes);
  const int n = int(g_list_length(items));
  g_list_free_full(items, g_object_unref);
  return n;
}

TEST(KeychainTest, SetReplacesAndNoneDeletesOnTheRealKeyring) {
  LibsecretStore store;
  const Keychain keychain(store, "app.tolvin.Tolvin.keychain-test");
  keychain.set("token", std::nullopt);
  keychain.set("token", std::nullopt);  // nothing stored: nothing happens
  EXPECT_EQ(keychain.get("token"), std::nullopt);

  keychain.set("token", "first");
  keychain.set("token", "s\u00E9cond \U0001F511");
  EXPECT_EQ(keychain.get("token"), "s\u00E9cond \U0001F511");
  EXPECT_EQ(countItems(keychain.service(), "token"), 1);

  // Another service (the other profile) does not see it.
  const Keychain other(store, "app.tolvin.Tolvin.keychain-test.other");
  EXPECT_EQ(other.get("token"), std::nullopt);

  keychain.set("token", std::nullopt);
  EXPECT_EQ(keychain.get("token"), std::nullopt);
  EXPECT_EQ(countItems(keychain.service(), "token"), 0);
}

}  // namespace
}  // namespace tolvin

namespace tolvin {
namespace {

using namespace std::chrono_literals;

// Runs secret-tool with the secret, if any, on standard input.
int secretTool(const std::vector<std::string>& args, const std::string& input = "") {
  auto p = Subprocess::spawn({.executable = "/usr/bin/secret-tool", .args = args, .input = input});
  return p->wait().code;
}

// The value read after the keyring reported its change (it reports asynchronously).
std::optional<std::string> settledGet(const Keychain& keychain,
                                      const std::optional<std::string>& expected) {
  std::optional<std::string> got;
  for (int i = 0; i < 100; ++i) {
    got = keychain.get("token");
    if (got == expected) break;
    std::this_thread::sleep_for(50ms);
  }
  return got;
}

TEST(KeychainTest, ChangesMadeByOtherProgramsAreSeen) {
  LibsecretStore store;
  const Keychain keychain(store, "app.tolvin.Tolvin.keychain-test.outside");
  keychain.set("token", "mine");
  EXPECT_EQ(keychain.get("token"), "mine");

  ASSERT_EQ(secretTool({"clear", "service", keychain.service(), "account", "token"}), 0);
  EXPECT_EQ(settledGet(keychain, std::nullopt), std::nullopt);

  ASSERT_EQ(
      secretTool({"store", "--label=Tolvin", "service", keychain.service(), "account", "token"},
                 "theirs"),
      0);
  EXPECT_EQ(settledGet(keychain, "theirs"), "theirs");
  keychain.set("token", std::nullopt);
}

// Items of the service and account made by other programs (secret-tool's carry no schema
// name, another's an attribute more) are found by lookups too, maybe first: a new value is
// stored in one step, then is the only one left.
TEST(KeychainTest, ANewValueLeavesNoOtherItemOfTheAccount) {
  LibsecretStore store;
  const Keychain keychain(store, "app.tolvin.Tolvin.keychain-test.others");
  const std::string service = keychain.service();
  ASSERT_EQ(secretTool({"store", "--label=theirs", "service", service, "account", "token"},
                       "by-secret-tool"),
            0);
  ASSERT_EQ(
      secretTool({"store", "--label=more", "service", service, "account", "token", "extra", "1"},
                 "with-more"),
      0);
  ASSERT_EQ(countItems(service, "token"), 2);
  EXPECT_EQ(keychain.set("token", "mine"), std::nullopt);
  EXPECT_EQ(countItems(service, "token"), 1);
  EXPECT_EQ(settledGet(keychain, "mine"), "mine");
  keychain.set("token", std::nullopt);
  EXPECT_EQ(countItems(service, "token"), 0);
}

}  // namespace
}  // namespace tolvin
