#include "shell/update_signer.h"

#include "build_config.h"

#ifdef TOLVIN_TEST_KEY_HEADER
// A build made only for the tests pins a throwaway key made at build time; no other build can
// take it.
#include TOLVIN_TEST_KEY_HEADER
#endif

namespace tolvin {

BundleSigner updateSigner() {
#ifdef TOLVIN_TEST_UPDATE_PUBLIC_KEY
  return BundleSigner{TOLVIN_TEST_UPDATE_PUBLIC_KEY, TOLVIN_APP_ID, TOLVIN_TEAM_ID};
#else
  return builtInSigner();
#endif
}

}  // namespace tolvin
