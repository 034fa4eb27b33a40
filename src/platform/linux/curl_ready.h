#pragma once

namespace tolvin {

// Initialises libcurl (and its TLS library) once for the process; false when it cannot be.
// Every easy handle is made after this.
bool curlReady();

}  // namespace tolvin
