#pragma once

#include "core/error.h"
#include "platform/desktop_session.h"

namespace tolvin {

// Code 1: the screen cannot be read. Says how this kind of session grants it.
Error screenAccessMissing(DesktopSession session);
// Code 4: input cannot be posted. Says how this kind of session grants it.
Error inputAccessMissing(DesktopSession session);

}  // namespace tolvin
