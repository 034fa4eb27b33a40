#include "core/error.h"

#include <cstring>

namespace tolvin {

Error posixError(int err, const std::string& what) {
  return Error("POSIX", err, what + ": " + std::strerror(err));
}

}  // namespace tolvin
