// GnuTLS is in the process only because Debian's libcurl links it for LDAP and RTMP, which
// Tolvin never speaks (HTTPS goes through OpenSSL). By default GnuTLS initialises itself when it
// is loaded, about 1 MiB of resident memory for nothing; its header's documented switch turns
// that off. Anything that does use GnuTLS calls gnutls_global_init() itself, as its API asks.
#include <gnutls/gnutls.h>

extern "C" {
GNUTLS_SKIP_GLOBAL_INIT
}
