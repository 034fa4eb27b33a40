#pragma once

#include <string>

#include "core/error.h"

namespace tolvin {

// Code 10: there is no display to act on: its server went away, none answers where it should
// be, or the session names none. Nothing the person allows brings one back, so the words say
// what is wrong, never which permission to give.
inline constexpr int kNoDisplayCode = 10;

// "The display is gone (`why`)."
Error displayGone(const std::string& why);
// The X session names no display (DISPLAY is not set).
Error noDisplayNamed();
// Whether the error says there is no display: no refusal, and no permission to ask for.
bool isNoDisplay(const Error& e);

}  // namespace tolvin
