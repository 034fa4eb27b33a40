#pragma once

#include "update/signature.h"

namespace tolvin {

// Whom the desktop application takes updates from: this build's key, identifier and team.
BundleSigner updateSigner();

}  // namespace tolvin
