/*
 * Makes, loads, stores and uses Ed25519 keys through OpenSSL. A key comes from the generator or
 * from a PEM file, and the resulting object owns it until destruction; saving, exporting the
 * public half and signing only read it. OpenSSL handles sit in owners that free them on each exit,
 * including throws, and failures surface as exceptions.
 */
#include "signing_key.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <sys/stat.h>

#include <vector>

#include "core/base64.h"
#include "core/error.h"
#include "core/fd.h"

namespace tolvin::sign {
namespace {

struct BioFree {
  void operator()(BIO* b) const { BIO_free(b); }
};
struct PkeyCtxFree {
  void operator()(EVP_PKEY_CTX* c) const { EVP_PKEY_CTX_free(c); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

// Key material read from or written to a file, wiped when it goes.
struct SecretBytes {
  std::string bytes;
  // A plain memset before the memory is released could be optimised away; OPENSSL_cleanse is not.
  ~SecretBytes() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
};

}  // namespace

void SigningKey::Free::operator()(EVP_PKEY* p) const {
  EVP_PKEY_free(p);
}

SigningKey SigningKey::generate() {
  const std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> ctx(
      EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr));
  EVP_PKEY* key = nullptr;
  if (!ctx || EVP_PKEY_keygen_init(ctx.get()) != 1 || EVP_PKEY_keygen(ctx.get(), &key) != 1)
    throw tolvinError(1, "cannot make an Ed25519 key");
  return SigningKey(key);
}

SigningKey SigningKey::load(const std::filesystem::path& file) {
  const Fd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) throw posixError(errno, "cannot open the private key " + file.string());
  struct stat st {};
  // The checks use the open descriptor, not the path, so they describe the very file that is read
  // below.
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
    throw tolvinError(1, "the private key " + file.string() + " is not a regular file");
  // Any group or other permission bit rejects the file: 0640 & 077 leaves 040, while 0600 leaves
  // 0.
  if ((st.st_mode & 077) != 0)
    throw tolvinError(1, "the private key " + file.string() +
                             " is readable by others; make it mode 600 (chmod 600)");
  SecretBytes pem;
  if (auto bytes = readAll(fd.get()))
    pem.bytes = std::move(*bytes);
  else
    throw posixError(errno, "cannot read the private key " + file.string());
  // The BIO reads straight from pem without copying, so pem must outlive it; declaration order
  // ensures that.
  const std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(pem.bytes.data(), int(pem.bytes.size())));
  EVP_PKEY* key = bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr;
  // Taking ownership before the type check frees a key of another type when the throw below runs.
  SigningKey loaded(key);
  if (!key || EVP_PKEY_get_id(key) != EVP_PKEY_ED25519)
    throw tolvinError(1, file.string() + " does not hold an Ed25519 private key in PEM form");
  return loaded;
}

void SigningKey::save(const std::filesystem::path& file) const {
  const std::unique_ptr<BIO, BioFree> bio(BIO_new(BIO_s_mem()));
  if (!bio ||
      PEM_write_bio_PrivateKey(bio.get(), key_.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1)
    throw tolvinError(1, "cannot encode the private key");
  char* data = nullptr;
  // data points into the BIO's own buffer, so pem is valid only while bio lives and the wipe below
  // clears the encoded key itself.
  const long size = BIO_get_mem_data(bio.get(), &data);
  const std::string_view pem(data, std::size_t(size));
  // O_EXCL: an existing key (perhaps the release key) is never overwritten.
  const Fd fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd) throw posixError(errno, "cannot create " + file.string());
  // The umask can strip bits from the mode given to open; fchmod sets exactly 0600. The chain
  // stops at the first failure.
  const bool written =
      ::fchmod(fd.get(), 0600) == 0 && writeAll(fd.get(), pem) && ::fsync(fd.get()) == 0;
  OPENSSL_cleanse(data, std::size_t(size));
  if (!written) {
    // Saved first because unlink may change errno. The partial file is this call's own, thanks to
    // O_EXCL, and leaving it would make a retry fail.
    const int err = errno;
    ::unlink(file.c_str());
    throw posixError(err, "cannot write " + file.string());
  }
}

std::string SigningKey::publicKeyBase64() const {
  unsigned char raw[32];
  std::size_t length = sizeof raw;
  if (EVP_PKEY_get_raw_public_key(key_.get(), raw, &length) != 1)
    throw tolvinError(1, "cannot read the public key");
  return base64Encode(std::string_view(reinterpret_cast<const char*>(raw), length));
}

std::string SigningKey::sign(std::string_view message) const {
  const std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  std::string signature(64, '\0');
  std::size_t length = signature.size();
  // The digest is null because Ed25519 does its own hashing and takes the whole message in one
  // call. length goes in as the buffer's capacity and comes back as the bytes written.
  if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key_.get()) != 1 ||
      EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(signature.data()), &length,
                     reinterpret_cast<const unsigned char*>(message.data()), message.size()) != 1)
    throw tolvinError(1, "cannot sign");
  signature.resize(length);
  return signature;
}

}  // namespace tolvin::sign
