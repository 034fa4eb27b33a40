/*
 * Looks at the environment once and derives the identifier from that, so later changes to it have
 * no effect.
 */
#include "core/test_profile.h"

#include <cstdlib>

#include "build_config.h"

namespace tolvin {

bool testProfile() {
  static const bool value = std::getenv("TOLVIN_TEST_PROFILE") != nullptr;
  return value;
}

const std::string& profileAppId() {
  static const std::string id = std::string(TOLVIN_APP_ID) + (testProfile() ? ".test" : "");
  return id;
}

}  // namespace tolvin
