#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

typedef struct evp_pkey_st EVP_PKEY;

namespace tolvin::sign {

// An Ed25519 private key held in memory only as long as needed.
class SigningKey {
 public:
  // A new random key.
  static SigningKey generate();
  // The key in a PEM file (PKCS #8). Throws an Error when the file cannot be read, is readable
  // by others than its owner, or holds anything but an Ed25519 private key.
  static SigningKey load(const std::filesystem::path& file);

  // Writes the key as PEM to a new file of mode 600; an existing file is never replaced.
  void save(const std::filesystem::path& file) const;
  // The raw 32-byte public key in standard Base64.
  std::string publicKeyBase64() const;
  // The 64-byte Ed25519 signature of `message`.
  std::string sign(std::string_view message) const;

 private:
  struct Free {
    void operator()(EVP_PKEY* p) const;
  };
  explicit SigningKey(EVP_PKEY* key) : key_(key) {}
  std::unique_ptr<EVP_PKEY, Free> key_;
};

}  // namespace tolvin::sign
