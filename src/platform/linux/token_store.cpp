#include "platform/linux/token_store.h"

#include <glib.h>

#include <chrono>

#include "core/keychain.h"
#include "core/prefs.h"
#include "core/test_profile.h"
#include "core/xdg.h"
#include "platform/linux/secret_store_libsecret.h"

namespace tolvin {
namespace {

using namespace std::chrono_literals;

// The session bus answers a question about a name in milliseconds; one that does not answer
// within this is no place for the token.
constexpr auto kBusLimit = 3s;

constexpr const char* kAccount = "token";

std::filesystem::path credentialsFolder() {
  const char* folder = g_getenv("CREDENTIALS_DIRECTORY");
  return folder != nullptr ? folder : "";
}

std::unique_ptr<SecretStore> storeFor(TokenStoreKind kind) {
  if (kind == TokenStoreKind::keyring) return std::make_unique<LibsecretStore>();
  return tokenFiles(kind);
}

}  // namespace

std::unique_ptr<FileSecretStore> tokenFiles(TokenStoreKind kind) {
  switch (kind) {
    case TokenStoreKind::file:
      return std::make_unique<FileSecretStore>(FileSecretStore::Kind::privateFiles,
                                               xdgConfigHome());
    case TokenStoreKind::credential:
      return std::make_unique<FileSecretStore>(FileSecretStore::Kind::credentials,
                                               credentialsFolder());
    case TokenStoreKind::keyring:
      break;
  }
  return nullptr;
}

TokenStoreFacts tokenStoreFacts() {
  TokenStoreFacts facts;
  facts.credentialGiven =
      !credentialsFolder().empty() &&
      tokenFiles(TokenStoreKind::credential)->inspect(profileAppId(), kAccount).exists;
  facts.setting = Prefs::shared().stringFor(kTokenStoreKey);
  facts.fileThere = tokenFiles(TokenStoreKind::file)->inspect(profileAppId(), kAccount).exists;
  return facts;
}

const TokenStoreChoice& tokenStoreChoice() {
  static const TokenStoreChoice choice =
      chooseTokenStore(tokenStoreFacts(), [] { return secretServiceOnSessionBus(kBusLimit); });
  return choice;
}

Keychain& Keychain::shared() {
  static const std::unique_ptr<SecretStore> store = storeFor(tokenStoreChoice().kind);
  static Keychain keychain(*store, profileAppId());
  return keychain;
}

Keychain& Keychain::inPrivateFile() {
  static const std::unique_ptr<SecretStore> store = tokenFiles(TokenStoreKind::file);
  static Keychain keychain(*store, profileAppId());
  return keychain;
}

}  // namespace tolvin
