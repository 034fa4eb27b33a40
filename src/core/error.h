#pragma once

#include <stdexcept>
#include <string>

namespace tolvin {

// What a command was given, repeated in an error's message ("Unknown key hunter2").
struct QuotedInput {
  std::string text;
};

// The one error type. The service only ever sees `message`.
class Error : public std::runtime_error {
 public:
  Error(std::string domain, int code, std::string message)
      : std::runtime_error(message), domain_(std::move(domain)), code_(code) {}
  // A message that quotes the command's input between `before` and `after`.
  Error(std::string domain, int code, const std::string& before, const QuotedInput& input,
        const std::string& after)
      : std::runtime_error(before + input.text + after),
        domain_(std::move(domain)),
        code_(code),
        inputAt_(before.size()),
        inputSize_(input.text.size()) {}

  const std::string& domain() const { return domain_; }
  int code() const { return code_; }
  std::string message() const { return what(); }
  // The message with the input it quotes left out, "…" in its place: what may be kept where
  // the input itself may not (the activity history).
  std::string messageWithoutInput() const;

 private:
  std::string domain_;
  int code_;
  std::size_t inputAt_ = std::string::npos;  // where the quoted input starts; npos for none
  std::size_t inputSize_ = 0;
};

inline constexpr const char* kTolvinDomain = "Tolvin";

// An error of the application's own domain.
inline Error tolvinError(int code, std::string message) {
  return Error(kTolvinDomain, code, std::move(message));
}
// One whose message quotes the command's input.
inline Error tolvinError(int code, const std::string& before, const QuotedInput& input,
                         const std::string& after = "") {
  return Error(kTolvinDomain, code, before, input, after);
}

// The domain of errors carrying errno's meaning; their code is the errno value.
inline constexpr const char* kPosixDomain = "POSIX";

// An error carrying errno's meaning, for failed system calls.
Error posixError(int err, const std::string& what);

}  // namespace tolvin
