#include <curl/curl.h>
#include <openssl/crypto.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <memory>

#include "core/text.h"
#include "platform/http.h"

namespace tolvin {
namespace {

struct EasyCleanup {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct SlistFree {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using Easy = std::unique_ptr<CURL, EasyCleanup>;
using Slist = std::unique_ptr<curl_slist, SlistFree>;

struct Received {
  HttpResponse* response;
  bool tooLarge = false;
};

std::size_t onBody(char* data, std::size_t size, std::size_t n, void* user) {
  auto* r = static_cast<Received*>(user);
  const std::size_t bytes = size * n;
  if (r->response->body.size() + bytes > Http::kMaxBody) {
    r->tooLarge = true;
    return 0;  // aborts the transfer
  }
  r->response->body.append(data, bytes);
  return bytes;
}

std::size_t onHeader(char* data, std::size_t size, std::size_t n, void* user) {
  auto* r = static_cast<Received*>(user);
  const std::string_view line(data, size * n);
  if (startsWith(line, "HTTP/")) {
    r->response->headers.clear();  // a new answer (after 100 Continue or a redirect)
  } else if (const auto colon = line.find(':'); colon != std::string_view::npos) {
    r->response->headers[toLower(trimWhitespace(line.substr(0, colon)))] =
        std::string(trimWhitespace(line.substr(colon + 1)));
  }
  return size * n;
}

bool initialiseOnce() {
  // libcurl's TLS library would also load its table of error texts, which nothing here shows
  // (a failed request is status 0); they cost about half a megabyte of resident memory.
  // OpenSSL honours the first initialisation's choice of tables.
  OPENSSL_init_ssl(OPENSSL_INIT_NO_LOAD_SSL_STRINGS | OPENSSL_INIT_NO_LOAD_CRYPTO_STRINGS, nullptr);
  return curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
}

CURL* threadHandle() {
  static const bool initialised = initialiseOnce();
  (void)initialised;
  thread_local Easy handle(curl_easy_init());
  return handle.get();
}

}  // namespace

HttpResponse Http::perform(const HttpRequest& request) const {
  HttpResponse response;
  CURL* curl = threadHandle();
  if (curl == nullptr) return response;
  curl_easy_reset(curl);  // keeps the connection cache

  Slist headers;
  for (const auto& [name, value] : request.headers) {
    const std::string line = name + ": " + value;
    curl_slist* next = curl_slist_append(headers.get(), line.c_str());
    if (next == nullptr) return response;
    headers.release();
    headers.reset(next);
  }
  if (request.body) {
    // No "Expect: 100-continue" round trip for result bodies.
    curl_slist* next = curl_slist_append(headers.get(), "expect:");
    if (next != nullptr) {
      headers.release();
      headers.reset(next);
    }
  }

  const auto timeout = std::min({request.timeout, kResourceTimeout, kHardLimit});
  Received received{&response};
  curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, long(timeout.count()));
  curl_easy_setopt(curl, CURLOPT_TCP_KEEPALIVE, 1L);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &received);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &received);
  if (request.method == "GET") {
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  } else if (request.method == "POST") {
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
  } else {
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
  if (request.body) {
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(request.body->size()));
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body->data());
  } else if (request.method == "POST") {
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, 0L);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, "");
  }

  const CURLcode rc = curl_easy_perform(curl);
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  if (rc != CURLE_OK || received.tooLarge) return HttpResponse{};
  response.status = status;
  return response;
}

}  // namespace tolvin
