#pragma once

#include <cstdio>
#include <cstdlib>

// A property a fuzz target states about the code under test: when it does not hold, the input
// is a finding, reported and kept like a crash.
inline void require(bool holds, const char* property) {
  if (holds) return;
  std::fprintf(stderr, "fuzz property broken: %s\n", property);
  std::abort();
}
