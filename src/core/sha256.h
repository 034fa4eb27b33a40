#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tolvin {

// SHA-256 fed piece by piece, so a file of any size is digested in constant memory.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void update(std::string_view bytes);
  // 64 lower-case hexadecimal digits; the object cannot be fed afterwards.
  std::string finishHex();

 private:
  struct Context;
  std::unique_ptr<Context> context_;
};

// The digest of `bytes` as 64 lower-case hexadecimal digits.
std::string sha256Hex(std::string_view bytes);

// The digest of everything a descriptor yields until its end; none when reading fails.
std::optional<std::string> sha256HexOfFd(int fd);

}  // namespace tolvin
