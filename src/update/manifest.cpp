#include "update/manifest.h"

#include <glib.h>
#include <nlohmann/json.hpp>

#include <memory>

namespace tolvin {
namespace {

struct GFreeDeleter {
  void operator()(gchar* p) const { g_free(p); }
};
struct UriDeleter {
  void operator()(GUri* p) const { g_uri_unref(p); }
};

std::optional<std::string> text(const nlohmann::json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// A DNS name or an IP address: GLib lets spaces and other characters no resolver takes pass.
bool isHostName(const char* host) {
  if (host == nullptr || *host == '\0') return false;
  for (const char* c = host; *c; ++c) {
    if (!g_ascii_isalnum(*c) && *c != '-' && *c != '.' && *c != ':') return false;
  }
  return true;
}

}  // namespace

std::optional<std::string> resolveHttpUrl(const std::string& base, const std::string& ref) {
  // Both must be whole texts: an embedded NUL would cut them short in GLib.
  if (ref.empty() || ref.find('\0') != std::string::npos) return std::nullopt;
  // An absolute reference stands on its own, whatever the base. Both kinds come out written
  // alike: characters a URL cannot hold as they are (spaces, control characters, which libcurl
  // refuses) escaped, the scheme in lower case.
  const bool absolute = g_uri_is_valid(ref.c_str(), G_URI_FLAGS_NONE, nullptr);
  const std::unique_ptr<gchar, GFreeDeleter> resolved(g_uri_resolve_relative(
      absolute ? nullptr : base.c_str(), ref.c_str(), G_URI_FLAGS_NONE, nullptr));
  if (!resolved) return std::nullopt;
  const std::unique_ptr<GUri, UriDeleter> uri(
      g_uri_parse(resolved.get(), G_URI_FLAGS_NONE, nullptr));
  if (!uri) return std::nullopt;
  const std::string scheme = g_uri_get_scheme(uri.get());
  const char* host = g_uri_get_host(uri.get());
  if ((scheme != "http" && scheme != "https") || !isHostName(host)) return std::nullopt;
  return std::string(resolved.get());
}

std::optional<UpdateManifest> readUpdateManifest(std::string_view body, const std::string& base) {
  const auto json = nlohmann::json::parse(body, nullptr, /*allow_exceptions=*/false);
  if (!json.is_object()) return std::nullopt;
  auto version = text(json, "version");
  if (!version) return std::nullopt;
  const auto url = [&](const char* key) -> std::optional<std::string> {
    const auto value = text(json, key);
    return value ? resolveHttpUrl(base, *value) : std::nullopt;
  };
  std::optional<std::uint64_t> size;
  if (const auto it = json.find("size"); it != json.end() && it->is_number_unsigned())
    size = it->get<std::uint64_t>();
  return UpdateManifest{std::move(*version), url("url"), url("zip"), text(json, "sha256"), size};
}

bool digestMatches(std::string_view computedHex, std::string_view expected) {
  if (computedHex.size() != expected.size()) return false;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    if (g_ascii_tolower(expected[i]) != computedHex[i]) return false;
  }
  return true;
}

}  // namespace tolvin
