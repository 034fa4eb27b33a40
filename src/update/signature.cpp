/*
 * Decides whether a bundle folder matches a signed list of its files. The path overload opens the
 * folder and hands its descriptor to the overload that does the work: it reads the list and its
 * signature, verifies the signature over the list's raw bytes, and only then parses the list and
 * compares it with a fresh seal of the folder. The other overload fills in the signer compiled
 * into the build.
 */
#include "update/signature.h"

#include <fcntl.h>
#include <openssl/evp.h>

#include <memory>

#include "build_config.h"
#include "core/base64.h"
#include "core/error.h"
#include "core/fd.h"
#include "update/code_resources.h"
#include "update/folder_walk.h"

namespace tolvin {
namespace {

struct PkeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* p) const { EVP_MD_CTX_free(p); }
};

constexpr std::size_t kPublicKeySize = 32;
constexpr std::size_t kSignatureSize = 64;

}  // namespace

BundleSigner builtInSigner() {
  return BundleSigner{TOLVIN_UPDATE_PUBLIC_KEY, TOLVIN_APP_ID, TOLVIN_TEAM_ID};
}

bool ed25519Verifies(std::string_view publicKey, std::string_view message,
                     std::string_view signature) {
  // A 31-byte key or a signature written as 128 hexadecimal digits ends here, before OpenSSL is
  // called.
  if (publicKey.size() != kPublicKeySize || signature.size() != kSignatureSize) return false;
  const std::unique_ptr<EVP_PKEY, PkeyFree> key(EVP_PKEY_new_raw_public_key(
      EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(publicKey.data()),
      publicKey.size()));
  const std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  if (!key || !ctx) return false;
  // Ed25519 does its own hashing, so the digest type must be null and the message goes in whole,
  // in one call.
  if (EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1) return false;
  // A mismatch gives 0 and other errors may be negative, so only 1 counts as verified.
  return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()),
                          signature.size(), reinterpret_cast<const unsigned char*>(message.data()),
                          message.size()) == 1;
}

bool hasUpdateKey(const BundleSigner& signer) {
  const auto publicKey = base64Decode(signer.publicKeyBase64);
  return publicKey && publicKey->size() == kPublicKeySize;
}

bool signedByVelko(int bundle, const BundleSigner& signer) {
  // Also guards the dereference of publicKey below: the same text has just decoded to 32 bytes.
  if (!hasUpdateKey(signer)) return false;
  const auto publicKey = base64Decode(signer.publicKeyBase64);
  // Everything is read below this one open folder, through real folders only.
  const auto manifest = readRealFile(bundle, kCodeResourcesPath);
  const auto signature = readRealFile(bundle, kCodeSignaturePath);
  if (!manifest || !signature) return false;
  // The signature first: nothing of an unsigned manifest is trusted, not even its shape.
  if (!ed25519Verifies(*publicKey, *manifest, *signature)) return false;
  const auto resources = readCodeResources(*manifest);
  if (!resources || resources->identifier != signer.identifier || resources->team != signer.team)
    return false;
  // An Error while sealing the folder counts as a mismatch.
  try {
    return sealBundle(bundle) == resources->files;
  } catch (const Error&) {
    return false;
  }
}

bool signedByVelko(const std::filesystem::path& bundle, const BundleSigner& signer) {
  // A bundle that is a link is refused here, before anything is read through it.
  const Fd folder = openRealFolder(AT_FDCWD, bundle);
  // The descriptor is only lent to the call; folder closes it on return.
  return folder && signedByVelko(folder.get(), signer);
}

bool signedByVelko(const std::filesystem::path& bundle) {
  return signedByVelko(bundle, builtInSigner());
}

}  // namespace tolvin
