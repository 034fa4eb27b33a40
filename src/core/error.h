#pragma once

#include <stdexcept>
#include <string>

namespace tolvin {

// The one error type. The service only ever sees `message`.
class Error : public std::runtime_error {
 public:
  Error(std::string domain, int code, std::string message)
      : std::runtime_error(message), domain_(std::move(domain)), code_(code) {}

  const std::string& domain() const { return domain_; }
  int code() const { return code_; }
  std::string message() const { return what(); }

 private:
  std::string domain_;
  int code_;
};

inline constexpr const char* kTolvinDomain = "Tolvin";

// An error of the application's own domain.
inline Error tolvinError(int code, std::string message) {
  return Error(kTolvinDomain, code, std::move(message));
}

// The domain of errors carrying errno's meaning; their code is the errno value.
inline constexpr const char* kPosixDomain = "POSIX";

// An error carrying errno's meaning, for failed system calls.
Error posixError(int err, const std::string& what);

}  // namespace tolvin
