/* The least resident memory a process needs to do what an idle, paired agent has done: read a
 * secret through libsecret and make one HTTP request through libcurl, leaving out OpenSSL's error
 * texts and GnuTLS's start-up work as Tolvin does. Plain C, one thread, no main loop: what the
 * libraries cost by themselves, to set beside the agent's own figure.
 *
 * Usage: library_floor URL SERVICE ACCOUNT   (the secret is read, never shown) */
#include <curl/curl.h>
#include <gnutls/gnutls.h>
#include <libsecret/secret.h>
#include <openssl/ssl.h>
#include <stdio.h>
#include <string.h>

GNUTLS_SKIP_GLOBAL_INIT

static size_t discard(char* data, size_t size, size_t n, void* user) {
  (void)data;
  (void)user;
  return size * n;
}

static long residentKib(void) {
  FILE* f = fopen("/proc/self/status", "r");
  char line[256];
  long kib = -1;
  while (f != NULL && fgets(line, sizeof line, f) != NULL) {
    if (strncmp(line, "VmRSS:", 6) == 0) sscanf(line + 6, "%ld", &kib);
  }
  if (f != NULL) fclose(f);
  return kib;
}

int main(int argc, char** argv) {
  if (argc != 4) {
    fprintf(stderr, "usage: library_floor URL SERVICE ACCOUNT\n");
    return 2;
  }
  const long loaded = residentKib();

  static const SecretSchema schema = {
      "org.freedesktop.Secret.Generic",
      SECRET_SCHEMA_DONT_MATCH_NAME,
      {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING}, {"account", SECRET_SCHEMA_ATTRIBUTE_STRING}}};
  GError* error = NULL;
  gchar* secret = secret_password_lookup_sync(&schema, NULL, &error, "service", argv[2], "account",
                                              argv[3], NULL);
  const int found = secret != NULL;
  secret_password_free(secret);
  if (error != NULL) g_error_free(error);
  const long afterSecret = residentKib();

  OPENSSL_init_ssl(OPENSSL_INIT_NO_LOAD_SSL_STRINGS | OPENSSL_INIT_NO_LOAD_CRYPTO_STRINGS, NULL);
  curl_global_init(CURL_GLOBAL_DEFAULT);
  CURL* curl = curl_easy_init();
  curl_easy_setopt(curl, CURLOPT_URL, argv[1]);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, discard);
  const CURLcode rc = curl_easy_perform(curl);
  const long afterRequest = residentKib();
  curl_easy_cleanup(curl);

  printf("libraries loaded: %ld KiB; secret read (%s): %ld KiB; one request (%s): %ld KiB\n",
         loaded, found ? "found" : "none", afterSecret, rc == CURLE_OK ? "ok" : "failed",
         afterRequest);
  return found && rc == CURLE_OK ? 0 : 1;
}
