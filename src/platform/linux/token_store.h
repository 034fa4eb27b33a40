#pragma once

#include <memory>

#include "platform/linux/secret_store_file.h"
#include "platform/token_store_choice.h"

namespace tolvin {

// Where this process keeps the device token, chosen once at the first use (chooseTokenStore)
// from the environment (systemd's credential), the "tokenStore" setting, a token file already
// there and, last, whether a Secret Service is on the session bus. Keychain::shared() uses it.
const TokenStoreChoice& tokenStoreChoice();

// What that choice is made from, as it stands now (the Secret Service aside).
TokenStoreFacts tokenStoreFacts();

// The files of a file or credential store, as Keychain::shared() reads them; none for the
// keyring.
std::unique_ptr<FileSecretStore> tokenFiles(TokenStoreKind kind);

}  // namespace tolvin
