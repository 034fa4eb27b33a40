// Needs a Secret Service on the session bus (scripts/test starts gnome-keyring).
#include "core/keychain.h"

#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include "platform/linux/secret_store_libsecret.h"

namespace tolvin {
namespace {

// How many items hold this service and account, whatever their schema.
int countItems(const std::string& service, const std::string& account) {
  GHashTable* attributes = g_hash_table_new(g_str_hash, g_str_equal);
  g_hash_table_insert(attributes, const_cast<char*>("service"), const_cast<char*>(service.c_str()));
  g_hash_table_insert(attributes, const_cast<char*>("account"), const_cast<char*>(account.c_str()));
  GList* items = secret_service_search_sync(nullptr, nullptr, attributes, SECRET_SEARCH_ALL,
                                            nullptr, nullptr);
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
