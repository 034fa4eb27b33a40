#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace tolvin {

// Whom an update bundle must come from.
struct BundleSigner {
  std::string publicKeyBase64;  // Ed25519, 32 bytes in standard Base64
  std::string identifier;       // the application identifier
  std::string team;             // the team identifier
};

// The signer compiled into this build; an empty key when the build has none.
BundleSigner builtInSigner();

// Whether `signature` is `signer`'s Ed25519 signature (64 raw bytes) of `message`; `publicKey`
// is the raw 32-byte key.
bool ed25519Verifies(std::string_view publicKey, std::string_view message,
                     std::string_view signature);

// Whether `signer` has a public key that can verify a signature: without one, signedByVelko is
// false for every bundle, so no update is ever taken.
bool hasUpdateKey(const BundleSigner& signer);

// True exactly when the bundle's CodeResources is signed with the signer's key, names the
// signer's identifier and team, and lists every file of the bundle with its digest and mode,
// none missing and none extra. The bundle and every folder in it are real folders: no link is
// followed, so a bundle that is a link, or holds one, is false. Anything unreadable or
// malformed, or a signer without a key, is false.
bool signedByVelko(const std::filesystem::path& bundle, const BundleSigner& signer);
// The same for the open bundle folder `bundle`.
bool signedByVelko(int bundle, const BundleSigner& signer);
// The same against the key, identifier and team of this build: without a key, always false.
bool signedByVelko(const std::filesystem::path& bundle);

}  // namespace tolvin
