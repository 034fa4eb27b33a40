/*
 * Reads string values, chiefly the version, out of a bundle's Info.plist. The readers all end in
 * one parser that works on bytes in memory; they differ in how the file is reached, by path or
 * from an open bundle folder, and in whether a missing version is told as none or as "0".
 */
#include "update/info_plist.h"

#include <plist/plist.h>

#include <cstdint>
#include <memory>

#include "core/fd.h"
#include "update/bundle_layout.h"
#include "update/folder_walk.h"

namespace tolvin {
namespace {

struct PlistFree {
  void operator()(plist_t p) const { plist_free(p); }
};

// Information dictionaries are small; anything larger is not one.
constexpr std::size_t kMaxPlist = 1 << 20;

}  // namespace

std::optional<std::string> plistString(std::string_view bytes, const std::string& key) {
  // The cap also keeps the size within the 32 bits of the parser's length argument.
  if (bytes.empty() || bytes.size() > kMaxPlist) return std::nullopt;
  plist_t raw = nullptr;
  plist_from_xml(bytes.data(), uint32_t(bytes.size()), &raw);
  // Owns the whole tree; the item and text found below belong to it, so the result is copied out
  // before the tree is freed on return.
  const std::unique_ptr<void, PlistFree> root(raw);
  if (!root || plist_get_node_type(root.get()) != PLIST_DICT) return std::nullopt;
  const plist_t item = plist_dict_get_item(root.get(), key.c_str());
  if (item == nullptr || plist_get_node_type(item) != PLIST_STRING) return std::nullopt;
  // Read with its length: libplist's copying reader aborts the process on a text holding a NUL
  // (an "&#0;" or a raw zero byte), which is no version of anything.
  std::uint64_t length = 0;
  const char* value = plist_get_string_ptr(item, &length);
  if (value == nullptr) return std::nullopt;
  const std::string_view text(value, length);
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  return std::string(text);
}

std::optional<std::string> infoPlistString(const std::filesystem::path& plist,
                                           const std::string& key) {
  const auto bytes = readFile(plist.c_str());
  if (!bytes) return std::nullopt;
  return plistString(*bytes, key);
}

std::optional<std::string> bundleShortVersion(int bundle) {
  const auto bytes = readRealFile(bundle, kBundleInfoPlist);
  if (!bytes) return std::nullopt;
  return plistString(*bytes, kShortVersionKey);
}

std::string bundleVersion(const std::optional<std::filesystem::path>& bundle) {
  if (!bundle) return "0";
  return infoPlistString(*bundle / kBundleInfoPlist, kShortVersionKey).value_or("0");
}

// Unlike bundleVersion, this keeps an unknown version apart from a real "0".
std::optional<std::string> runningBundleVersion() {
  const auto bundle = runningBundle();
  if (!bundle) return std::nullopt;
  return infoPlistString(*bundle / kBundleInfoPlist, kShortVersionKey);
}

}  // namespace tolvin
