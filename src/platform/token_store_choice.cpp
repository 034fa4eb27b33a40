/*
 * Picks the place the device token is kept and words the outcome for messages. The rules run in a
 * fixed order and the first that holds decides, so moving one changes who wins. The check on an
 * unread token file runs those same rules on an altered copy of the facts, which keeps its answer
 * in step with the real choice.
 */
#include "platform/token_store_choice.h"

namespace tolvin {

TokenStoreChoice chooseTokenStore(const TokenStoreFacts& facts,
                                  const std::function<bool()>& secretService) {
  using Kind = TokenStoreKind;
  using Reason = TokenStoreReason;
  if (facts.fileAsked) return {Kind::file, Reason::askedOnCommandLine};
  if (facts.credentialGiven) return {Kind::credential, Reason::credentialGiven};
  if (facts.setting == "file") return {Kind::file, Reason::setting};
  if (facts.setting == "keyring") return {Kind::keyring, Reason::setting};
  // Where the token was stored before, whatever has appeared since.
  if (facts.fileThere) return {Kind::file, Reason::fileThere};
  if (secretService()) return {Kind::keyring, Reason::secretService};
  return {Kind::file, Reason::noSecretService};
}

std::optional<std::string> tokenFileUnread(const TokenStoreFacts& facts) {
  TokenStoreFacts asAgent = facts;
  // Left true, this would win at the first test and hide the credential or setting being looked
  // for.
  asAgent.fileAsked = false;
  // The file is there once paired: only what outweighs it is asked, never the bus.
  asAgent.fileThere = true;
  const TokenStoreChoice choice = chooseTokenStore(asAgent, [] { return false; });
  switch (choice.kind) {
    case TokenStoreKind::file:
      return std::nullopt;
    case TokenStoreKind::credential:
      return "systemd hands the agent its token as the credential tolvin-token, which it reads "
             "instead of the token file: pair without --token-file, with that credential's token, "
             "or give the unit no such credential";
    // With fileThere set, only the setting can lead here, so the message can blame it.
    case TokenStoreKind::keyring:
      break;
  }
  return std::string("the \"") + kTokenStoreKey +
         "\" setting says \"keyring\", so the agent reads the token from the keyring, not the "
         "file: set it to \"file\", or pair without --token-file";
}

std::string tokenStoreReasonText(TokenStoreReason reason) {
  switch (reason) {
    case TokenStoreReason::askedOnCommandLine:
      return "as --token-file asks";
    case TokenStoreReason::credentialGiven:
      return "as the service manager hands it over";
    case TokenStoreReason::setting:
      return std::string("as the \"") + kTokenStoreKey + "\" setting asks";
    case TokenStoreReason::fileThere:
      return "where an earlier pairing stored it";
    case TokenStoreReason::secretService:
      return "a Secret Service is on the session bus";
    case TokenStoreReason::noSecretService:
      return "no Secret Service is on the session bus";
  }
  // Reached only by a value outside the enum.
  return "";
}

}  // namespace tolvin
