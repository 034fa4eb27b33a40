#include "platform/systemd_app_units.h"

#include <algorithm>

namespace tolvin {
namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A part of a unit name as it was before the service manager's escaping ("\xNN" is byte NN).
std::string unescaped(std::string_view part) {
  std::string out;
  out.reserve(part.size());
  for (std::size_t i = 0; i < part.size(); ++i) {
    if (part[i] == '\\' && i + 3 < part.size() && part[i + 1] == 'x') {
      const int high = hexValue(part[i + 2]);
      const int low = hexValue(part[i + 3]);
      if (high >= 0 && low >= 0) {
        out += char(high * 16 + low);
        i += 3;
        continue;
      }
    }
    out += part[i];
  }
  return out;
}

std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (std::size_t at; (at = text.find(separator, start)) != std::string_view::npos;
       start = at + 1) {
    parts.push_back(text.substr(start, at - start));
  }
  parts.push_back(text.substr(start));
  return parts;
}

bool endsWith(std::string_view text, std::string_view end) {
  return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

std::optional<AppUnit> made(std::string_view launcher, std::string_view id) {
  if (id.empty()) return std::nullopt;
  return AppUnit{unescaped(launcher), unescaped(id)};
}

}  // namespace

std::optional<AppUnit> appUnitOf(std::string_view name) {
  constexpr std::string_view prefix = "app-";
  if (name.substr(0, prefix.size()) != prefix) return std::nullopt;
  name.remove_prefix(prefix.size());

  if (endsWith(name, ".scope")) {
    name.remove_suffix(std::string_view(".scope").size());
    // The random part is what tells two instances apart: a scope always has one.
    const auto parts = split(name, '-');
    if (parts.size() < 2) return std::nullopt;
    if (std::any_of(parts.begin(), parts.end(), [](auto p) { return p.empty(); })) {
      return std::nullopt;
    }
    if (parts.size() == 2) return made({}, parts[0]);
    // An id escaped as it should be has no "-" of its own; one a launcher left unescaped still
    // reads as the parts between the launcher and the random part.
    const std::size_t idStart = parts[0].size() + 1;
    const std::size_t idEnd = name.size() - parts.back().size() - 1;
    return made(parts[0], name.substr(idStart, idEnd - idStart));
  }

  if (endsWith(name, ".service")) {
    name.remove_suffix(std::string_view(".service").size());
    // "@<random>" makes it an instance of a template; a template itself ("...@.service") runs
    // nothing.
    if (const auto at = name.find('@'); at != std::string_view::npos) {
      if (at + 1 == name.size()) return std::nullopt;
      name = name.substr(0, at);
    }
    const auto dash = name.find('-');
    if (dash == std::string_view::npos) return made({}, name);
    if (dash == 0) return std::nullopt;
    return made(name.substr(0, dash), name.substr(dash + 1));
  }
  return std::nullopt;
}

std::vector<std::string> runningDesktopIds(const std::vector<UnitState>& units) {
  std::vector<std::string> ids;
  for (const UnitState& unit : units) {
    if (unit.activeState != "active" && unit.activeState != "activating" &&
        unit.activeState != "reloading") {
      continue;
    }
    const auto app = appUnitOf(unit.name);
    if (!app || std::find(ids.begin(), ids.end(), app->desktopId) != ids.end()) continue;
    ids.push_back(app->desktopId);
  }
  return ids;
}

}  // namespace tolvin
