#pragma once

#include <optional>
#include <utility>

#include "core/error.h"

namespace tolvin::testing {

// The Error a call throws; none when it returns.
template <typename F>
std::optional<Error> thrownError(F&& call) {
  try {
    std::forward<F>(call)();
  } catch (const Error& e) {
    return e;
  }
  return std::nullopt;
}

}  // namespace tolvin::testing
