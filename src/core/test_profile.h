#pragma once

#include <string>

namespace tolvin {

// True when the environment holds TOLVIN_TEST_PROFILE, whatever its value (empty counts).
// Computed once, on first use.
bool testProfile();

// The application identifier, with ".test" appended under the test profile.
const std::string& profileAppId();

}  // namespace tolvin
