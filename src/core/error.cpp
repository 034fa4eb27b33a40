#include "core/error.h"

#include <cstring>

namespace tolvin {

Error posixError(int err, const std::string& what) {
  return Error(kPosixDomain, err, what + ": " + std::strerror(err));
}

}  // namespace tolvin
