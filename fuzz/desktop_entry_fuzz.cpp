// Fuzz target: a desktop entry file as the app launcher reads it (GLib's desktop entry reader,
// then what choosing by name takes of it), and the name an agent asks for. The first line of
// the input is the name, the rest the file. The entry chosen is one the name really names.
#include <gio/gdesktopappinfo.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/text.h"
#include "fuzz_check.h"
#include "platform/desktop_entry_choice.h"
#include "platform/linux/desktop_launcher.h"
#include "platform/linux/gobject_ptr.h"

namespace {

using tolvin::DesktopEntry;

std::string stem(const std::string& id) {
  const std::string lower = tolvin::toLower(id);
  return lower.ends_with(".desktop") ? lower.substr(0, lower.size() - 8) : lower;
}

// Whether `text` (trimmed, in lower case) names `entry` by one of the rules of the choice.
bool names(const DesktopEntry& entry, const std::string& wanted) {
  const std::string id = tolvin::toLower(entry.id);
  const std::string s = stem(entry.id);
  const std::string last = s.substr(s.rfind('.') == std::string::npos ? 0 : s.rfind('.') + 1);
  return id == wanted || s == wanted ||
         (entry.shown &&
          (tolvin::toLower(entry.name) == wanted || last == wanted ||
           (!entry.executable.empty() && tolvin::toLower(entry.executable) == wanted)));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const std::size_t newline = input.find('\n');
  const std::string text = input.substr(0, newline);
  const std::string file = newline == std::string::npos ? "" : input.substr(newline + 1);

  std::vector<DesktopEntry> entries = {
      {"org.gnome.Nautilus.desktop", "Files", "nautilus", true},
      {"firefox-esr.desktop", "Firefox ESR", "firefox-esr", true},
      {"hidden-tool.desktop", "Hidden Tool", "hidden-tool", false},
  };
  GKeyFile* keys = g_key_file_new();
  if (g_key_file_load_from_data(keys, file.data(), file.size(), G_KEY_FILE_NONE, nullptr)) {
    const tolvin::GObjectPtr<GDesktopAppInfo> info(g_desktop_app_info_new_from_keyfile(keys));
    if (info) entries.push_back(tolvin::desktopEntryOf(info.get(), "org.example.Fuzzed.desktop"));
  }
  g_key_file_unref(keys);

  const auto chosen = tolvin::chooseDesktopEntry(entries, text);
  if (!chosen) return 0;
  require(*chosen < entries.size(), "the choice is one of the entries");
  const std::string wanted = tolvin::toLower(std::string(tolvin::trimSpacesTabs(text)));
  require(!wanted.empty() && names(entries[*chosen], wanted), "the name names the entry chosen");
  return 0;
}
