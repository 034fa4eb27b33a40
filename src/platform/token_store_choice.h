#pragma once

#include <functional>
#include <optional>
#include <string>

namespace tolvin {

// Where the device token is kept.
enum class TokenStoreKind {
  keyring,     // the desktop's Secret Service: the default on desktops
  file,        // a file of the person's alone, $XDG_CONFIG_HOME/<appId>/token
  credential,  // systemd's credential $CREDENTIALS_DIRECTORY/tolvin-token, never written
};

// Why it is kept there, in the order the reasons are weighed.
enum class TokenStoreReason {
  askedOnCommandLine,  // tolvin pair --token-file
  credentialGiven,     // the service manager hands the process its credential
  setting,             // the "tokenStore" setting says "file" or "keyring"
  fileThere,           // a token file from an earlier pairing
  secretService,       // a Secret Service is on the session bus
  noSecretService,     // none is
};

struct TokenStoreChoice {
  TokenStoreKind kind = TokenStoreKind::keyring;
  TokenStoreReason reason = TokenStoreReason::secretService;
  bool operator==(const TokenStoreChoice&) const = default;
};

struct TokenStoreFacts {
  bool fileAsked = false;
  bool credentialGiven = false;
  std::optional<std::string> setting;  // the "tokenStore" setting
  bool fileThere = false;
};

// The settings key that picks the store ("file" or "keyring"; anything else: chosen as usual).
inline constexpr const char* kTokenStoreKey = "tokenStore";

// The store for these facts. `secretService` is asked only when nothing else decides: it may
// wait on the session bus.
TokenStoreChoice chooseTokenStore(const TokenStoreFacts& facts,
                                  const std::function<bool()>& secretService);

// Why a token stored in the file, as `tolvin pair --token-file` asks, would not be the one the
// agent reads (weighed without `fileAsked`): the credential or the setting it reads instead.
// None when the agent reads the file, or will once it is there.
std::optional<std::string> tokenFileUnread(const TokenStoreFacts& facts);

// How `tolvin doctor` names the store and the reason: "the keyring (Secret Service)", "no
// Secret Service answers on the session bus".
std::string tokenStoreReasonText(TokenStoreReason reason);

}  // namespace tolvin
