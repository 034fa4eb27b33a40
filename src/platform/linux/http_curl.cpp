#include <curl/curl.h>
#include <openssl/crypto.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <cstdio>
#include <memory>

#include "core/text.h"
#include "platform/http.h"
#include "platform/linux/curl_ready.h"

namespace tolvin {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

struct EasyCleanup {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct SlistFree {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
struct UrlCleanup {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
struct CurlFree {
  void operator()(char* p) const { curl_free(p); }
};
using Easy = std::unique_ptr<CURL, EasyCleanup>;
using Slist = std::unique_ptr<curl_slist, SlistFree>;
using CurlText = std::unique_ptr<char, CurlFree>;

// One request on the wire (a redirect makes another).
struct Transfer {
  HttpResponse* response;
  milliseconds idle;
  bool atMostOnce;
  Clock::time_point lastActivity = Clock::now();
  curl_off_t lastBytes = -1;
  int sends = 0;
  bool tooLarge = false;
  bool idleExpired = false;
  bool resendRefused = false;
};

std::size_t onBody(char* data, std::size_t size, std::size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t bytes = size * n;
  t->lastActivity = Clock::now();
  if (t->response->body.size() + bytes > Http::kMaxBody) {
    t->tooLarge = true;
    return 0;  // aborts the transfer
  }
  t->response->body.append(data, bytes);
  return bytes;
}

std::size_t onHeader(char* data, std::size_t size, std::size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  t->lastActivity = Clock::now();
  const std::string_view line(data, size * n);
  if (startsWith(line, "HTTP/")) {
    t->response->headers.clear();  // a new answer (after 100 Continue)
  } else if (const auto colon = line.find(':'); colon != std::string_view::npos) {
    t->response->headers[toLower(trimWhitespace(line.substr(0, colon)))] =
        std::string(trimWhitespace(line.substr(colon + 1)));
  }
  return size * n;
}

// Called at least once a second while the transfer lives: ends it after `idle` without a byte
// moving either way.
int onProgress(void* user, curl_off_t, curl_off_t received, curl_off_t, curl_off_t sent) {
  auto* t = static_cast<Transfer*>(user);
  const Clock::time_point now = Clock::now();
  if (received + sent != t->lastBytes) {
    t->lastBytes = received + sent;
    t->lastActivity = std::max(t->lastActivity, now);
    return 0;
  }
  if (now - t->lastActivity >= t->idle) {
    t->idleExpired = true;
    return 1;
  }
  return 0;
}

// Runs before each sending of the request: a second sending within one transfer is libcurl
// resending it on a fresh connection because the reused one died.
int onPrereq(void* user, char*, char*, int, int) {
  auto* t = static_cast<Transfer*>(user);
  if (++t->sends > 1 && t->atMostOnce) {
    t->resendRefused = true;
    return CURL_PREREQFUNC_ABORT;
  }
  return CURL_PREREQFUNC_OK;
}

bool initialiseOnce() {
  // libcurl's TLS library would also load its table of error texts, which nothing here shows
  // (a failed request is status 0); they cost about half a megabyte of resident memory.
  // OpenSSL honours the first initialisation's choice of tables.
  OPENSSL_init_ssl(OPENSSL_INIT_NO_LOAD_SSL_STRINGS | OPENSSL_INIT_NO_LOAD_CRYPTO_STRINGS, nullptr);
  return curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
}

CURL* threadHandle() {
  curlReady();
  thread_local Easy handle(curl_easy_init());
  return handle.get();
}

// Where a URL leads: scheme, host (lower case) and port (the scheme's default when absent).
struct Place {
  std::string scheme, host;
  long port = 0;
  std::string text() const { return scheme + "://" + host + ":" + std::to_string(port); }
};

std::optional<Place> placeOf(const std::string& url) {
  const std::unique_ptr<CURLU, UrlCleanup> u(curl_url());
  if (!u || curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) {
    return std::nullopt;
  }
  const auto part = [&u](CURLUPart which, unsigned int flags) -> std::optional<std::string> {
    char* raw = nullptr;
    if (curl_url_get(u.get(), which, &raw, flags) != CURLUE_OK) return std::nullopt;
    const CurlText owned(raw);
    return std::string(raw);
  };
  const auto scheme = part(CURLUPART_SCHEME, 0);
  const auto host = part(CURLUPART_HOST, 0);
  const auto port = part(CURLUPART_PORT, CURLU_DEFAULT_PORT);
  if (!scheme || !host || !port) return std::nullopt;
  return Place{toLower(*scheme), toLower(*host), std::atol(port->c_str())};
}

bool isRedirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

HttpResponse failed(std::string why, bool log) {
  if (log) std::fprintf(stderr, "tolvin: %s\n", why.c_str());
  HttpResponse r;
  r.failure = std::move(why);
  return r;
}

}  // namespace

bool curlReady() {
  static const bool initialised = initialiseOnce();
  return initialised;
}

std::optional<std::string> redirectRefusal(const std::string& from, const std::string& to) {
  const auto a = placeOf(from);
  const auto b = placeOf(to);
  if (!a || !b) return "not following a redirect to an unusable address";
  const std::string what = "not following the redirect from " + a->text() + " to " + b->text();
  if (b->scheme != "http" && b->scheme != "https") return what + ": not HTTP";
  if (a->host != b->host) return what + ": it leaves the service's host";
  if (a->scheme == "https" && b->scheme == "http") return what + ": it leaves https for http";
  const bool upgrade =
      a->scheme == "http" && b->scheme == "https" && a->port == 80 && b->port == 443;
  if (a->port != b->port && !upgrade) return what + ": it changes the port";
  return std::nullopt;
}

HttpResponse Http::perform(const HttpRequest& request) const {
  CURL* curl = threadHandle();
  if (curl == nullptr) return failed("HTTP is not available", false);

  Slist headers;
  const auto append = [&headers](const std::string& line) {
    curl_slist* next = curl_slist_append(headers.get(), line.c_str());
    if (next == nullptr) return false;
    headers.release();
    headers.reset(next);
    return true;
  };
  for (const auto& [name, value] : request.headers) {
    if (!append(name + ": " + value)) return failed("out of memory", false);
  }
  // No "Expect: 100-continue" round trip for result bodies.
  if (request.body && !append("expect:")) return failed("out of memory", false);

  const Clock::time_point deadline = Clock::now() + std::min(request.total, kHardLimit);
  std::string url = request.url;
  std::string method = request.method;
  std::optional<std::string> body = request.body;

  for (int redirects = 0;; ++redirects) {
    const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
    if (left <= milliseconds(0)) return failed("timed out", false);

    HttpResponse response;
    Transfer t{&response, request.timeout, request.atMostOnce};
    curl_easy_reset(curl);  // keeps the connection cache
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, long(left.count()));
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS,
                     long(std::max<std::int64_t>(1, std::min(left, request.timeout).count())));
    curl_easy_setopt(curl, CURLOPT_TCP_KEEPALIVE, 1L);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, onProgress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &t);
    curl_easy_setopt(curl, CURLOPT_PREREQFUNCTION, onPrereq);
    curl_easy_setopt(curl, CURLOPT_PREREQDATA, &t);
    if (method == "GET") {
      curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    } else if (method == "POST") {
      curl_easy_setopt(curl, CURLOPT_POST, 1L);
    } else {
      curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
    }
    if (body) {
      curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(body->size()));
      curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body->data());
    } else if (method == "POST") {
      curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, 0L);
      curl_easy_setopt(curl, CURLOPT_POSTFIELDS, "");
    }

    const CURLcode rc = curl_easy_perform(curl);
    if (t.tooLarge) {
      return failed("the answer to " + method + " " + url + " is larger than " +
                        std::to_string(kMaxBody >> 20) + " MiB; it was dropped",
                    true);
    }
    if (t.idleExpired)
      return failed("no data for " + std::to_string(request.timeout.count()) + " ms", false);
    if (t.resendRefused) return failed("the connection closed after taking the request", false);
    if (rc != CURLE_OK) return failed(curl_easy_strerror(rc), false);
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &response.status);

    char* target = nullptr;
    curl_easy_getinfo(curl, CURLINFO_REDIRECT_URL, &target);
    if (!request.followRedirects || !isRedirect(response.status) || target == nullptr) {
      return response;
    }
    const std::string next = target;
    if (redirects == kMaxRedirects) {
      return failed("more than " + std::to_string(kMaxRedirects) + " redirects from " + request.url,
                    true);
    }
    if (const auto why = redirectRefusal(url, next)) return failed(*why, true);
    // As browsers do: 303, and 301/302 after a POST, continue as a GET without the body.
    if (response.status == 303 ||
        ((response.status == 301 || response.status == 302) && method == "POST")) {
      method = "GET";
      body.reset();
    }
    url = next;
  }
}

}  // namespace tolvin
