// Fuzz target: the update manifest as the service (or anyone between) may send it, and the
// references in it resolved against the service's origin. Every address it yields is an
// absolute http(s) URL that resolves to itself, and GLib and libcurl (which fetches it) read the
// same host in it, so that the host the updater judges is the host it downloads from.
#include <arpa/inet.h>
#include <curl/curl.h>
#include <glib.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "update/manifest.h"
#include "web/url.h"

namespace {

constexpr const char* kBase = "https://tolvin.example/downloads/";

struct CurlUrlFree {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

// The host libcurl reads in `url`, in lower case and without IPv6 brackets; none when it does
// not take the URL.
std::optional<std::string> curlHost(const std::string& url) {
  const std::unique_ptr<CURLU, CurlUrlFree> handle(curl_url());
  if (curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return std::nullopt;
  char* host = nullptr;
  if (curl_url_get(handle.get(), CURLUPART_HOST, &host, 0) != CURLUE_OK) return std::nullopt;
  std::string out = tolvin::asciiLower(host);
  curl_free(host);
  if (out.size() >= 2 && out.front() == '[' && out.back() == ']')
    out = out.substr(1, out.size() - 2);
  return out;
}

std::string glibHost(const std::string& url) {
  GUri* uri = g_uri_parse(url.c_str(), G_URI_FLAGS_NONE, nullptr);
  require(uri != nullptr, "a resolved address parses");
  const std::string host = tolvin::asciiLower(g_uri_get_host(uri));
  g_uri_unref(uri);
  return host;
}

// The address `host` names when it is an IP literal, in one notation: libcurl writes addresses
// in their usual form ("[::0]" as "::", "0x7f.1" as "127.0.0.1"), as the resolver reads them.
std::optional<std::string> ipAddress(const std::string& host) {
  char text[INET6_ADDRSTRLEN] = {};
  in_addr v4{};
  if (inet_aton(host.c_str(), &v4) != 0) return inet_ntop(AF_INET, &v4, text, sizeof text);
  in6_addr v6{};
  if (inet_pton(AF_INET6, host.c_str(), &v6) == 1)
    return inet_ntop(AF_INET6, &v6, text, sizeof text);
  return std::nullopt;
}

void requireSound(const std::optional<std::string>& url) {
  if (!url) return;
  const auto scheme = tolvin::urlScheme(*url);
  require(scheme && (*scheme == "http" || *scheme == "https"), "an address is http(s)");
  require(tolvin::resolveHttpUrl(kBase, *url) == url, "an address resolves to itself");
  const auto curl = curlHost(*url);
  require(curl.has_value(), "libcurl takes every address");
  const std::string glib = glibHost(*url);
  const auto address = ipAddress(glib);
  require(address ? ipAddress(*curl) == address : *curl == glib,
          "libcurl and GLib read the same host");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  if (const auto manifest = tolvin::readUpdateManifest(bytes, kBase)) {
    requireSound(manifest->url);
    requireSound(manifest->zip);
    if (manifest->sha256) (void)tolvin::digestMatches(std::string(64, 'a'), *manifest->sha256);
  }
  // The bytes as one reference, as a manifest's "zip" may hold any text.
  requireSound(tolvin::resolveHttpUrl(kBase, std::string(bytes)));
  return 0;
}
