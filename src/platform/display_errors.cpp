/*
 * Builds two errors with the same code but different texts; isNoDisplay goes by domain and code,
 * so the wording plays no part in recognising them.
 */
#include "platform/display_errors.h"

namespace tolvin {

Error displayGone(const std::string& why) {
  return tolvinError(kNoDisplayCode, "The display is gone (" + why + ").");
}

Error noDisplayNamed() {
  return tolvinError(kNoDisplayCode,
                     "There is no display (DISPLAY is not set); run Tolvin inside an X11 desktop "
                     "session.");
}

bool isNoDisplay(const Error& e) {
  return e.domain() == kTolvinDomain && e.code() == kNoDisplayCode;
}

}  // namespace tolvin
