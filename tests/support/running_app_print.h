#pragma once

// How a test prints a RunningApp when a comparison fails.
#include <ostream>

#include "platform/workspace.h"

namespace tolvin {

inline void PrintTo(const RunningApp& app, std::ostream* out) {
  *out << "{" << app.name << ", " << app.regular << ", " << app.id << "}";
}

}  // namespace tolvin
