#include "core/error.h"

#include <cstring>

namespace tolvin {

std::string Error::messageWithoutInput() const {
  const std::string whole = what();
  if (inputAt_ == std::string::npos) return whole;
  return whole.substr(0, inputAt_) + "\u2026" + whole.substr(inputAt_ + inputSize_);
}

Error posixError(int err, const std::string& what) {
  return Error(kPosixDomain, err, what + ": " + std::strerror(err));
}

}  // namespace tolvin
