#include "platform/linux/secret_store_libsecret.h"

#include <libsecret/secret.h>

#include <memory>

#include "core/keychain.h"
#include "core/test_profile.h"

namespace tolvin {
namespace {

const SecretSchema& schema() {
  static const SecretSchema s = {
      "org.freedesktop.Secret.Generic",
      SECRET_SCHEMA_DONT_MATCH_NAME,
      {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
       {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
       {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
  };
  return s;
}

struct ValueUnref {
  void operator()(SecretValue* v) const { secret_value_unref(v); }
};
struct ErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};

}  // namespace

std::optional<std::string> LibsecretStore::lookup(const std::string& service,
                                                  const std::string& account) {
  GError* raw = nullptr;
  std::unique_ptr<SecretValue, ValueUnref> value(secret_password_lookup_binary_sync(
      &schema(), nullptr, &raw, "service", service.c_str(), "account", account.c_str(),
      nullptr));
  std::unique_ptr<GError, ErrorFree> error(raw);
  if (!value) return std::nullopt;
  gsize length = 0;
  const gchar* bytes = secret_value_get(value.get(), &length);
  return std::string(bytes, length);
}

void LibsecretStore::remove(const std::string& service, const std::string& account) {
  GError* raw = nullptr;
  secret_password_clear_sync(&schema(), nullptr, &raw, "service", service.c_str(), "account",
                             account.c_str(), nullptr);
  std::unique_ptr<GError, ErrorFree> error(raw);
}

void LibsecretStore::add(const std::string& service, const std::string& account,
                         const std::string& secret) {
  GError* raw = nullptr;
  secret_password_store_sync(&schema(), SECRET_COLLECTION_DEFAULT, "Tolvin", secret.c_str(),
                             nullptr, &raw, "service", service.c_str(), "account",
                             account.c_str(), nullptr);
  std::unique_ptr<GError, ErrorFree> error(raw);
}

Keychain& Keychain::shared() {
  static LibsecretStore store;
  static Keychain keychain(store, profileAppId());
  return keychain;
}

}  // namespace tolvin
