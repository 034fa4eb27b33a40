/*
 * Matches typed names and window ids to desktop entries by whole-word, caseless comparison.
 * chooseDesktopEntry makes up to three passes over the list, each only when the one before found
 * nothing, and returns an index into it.
 */
#include "platform/desktop_entry_choice.h"

#include <functional>

#include "core/text.h"

namespace tolvin {
namespace {

constexpr std::string_view kSuffix = ".desktop";

std::string withoutSuffix(const std::string& id) {
  const bool has = id.size() >= kSuffix.size() &&
                   id.compare(id.size() - kSuffix.size(), kSuffix.size(), kSuffix) == 0;
  return has ? id.substr(0, id.size() - kSuffix.size()) : id;
}

std::string lastDottedPart(const std::string& stem) {
  const auto dot = stem.rfind('.');
  return dot == std::string::npos ? stem : stem.substr(dot + 1);
}

}  // namespace

std::optional<std::size_t> chooseDesktopEntry(const std::vector<DesktopEntry>& entries,
                                              std::string_view text) {
  const std::string wanted = toLower(trimSpacesTabs(text));
  // Past this point wanted is not empty, so an entry with an empty name or id part cannot match.
  if (wanted.empty()) return std::nullopt;
  const auto first = [&](const std::function<bool(const DesktopEntry&)>& matches) {
    for (std::size_t i = 0; i < entries.size(); ++i) {
      if (matches(entries[i])) return std::optional<std::size_t>(i);
    }
    return std::optional<std::size_t>();
  };
  // A pass sees the whole list before the next begins: a Name match at index 5 beats an executable
  // match at index 0.
  if (auto i = first([&](const DesktopEntry& e) { return e.shown && toLower(e.name) == wanted; })) {
    return i;
  }
  if (auto i = first([&](const DesktopEntry& e) {
        const std::string id = toLower(e.id);
        return id == wanted || withoutSuffix(id) == wanted;
      })) {
    return i;
  }
  return first([&](const DesktopEntry& e) {
    return e.shown && (lastDottedPart(withoutSuffix(toLower(e.id))) == wanted ||
                       (!e.executable.empty() && toLower(e.executable) == wanted));
  });
}

bool appIdNamesEntry(std::string_view appId, const std::string& entryId, std::string_view wmClass) {
  // Without this, an empty app id would equal the empty class of an entry that has none.
  if (appId.empty()) return false;
  const std::string wanted = toLower(appId);
  return toLower(withoutSuffix(entryId)) == wanted || toLower(wmClass) == wanted;
}

}  // namespace tolvin
