// Fuzz target: the settings file, whatever another program left in it. Each key reads as its
// type or as absent, a write keeps every other setting of a readable file, and a file that does
// not parse as an object is never taken for settings.
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "core/prefs.h"
#include "fakes/fake_sleeper.h"
#include "fuzz_check.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

fs::path folder() {
  static const fs::path dir = [] {
    const fs::path d =
        fs::temp_directory_path() / ("tolvin-prefs-fuzz-" + std::to_string(getpid()));
    fs::create_directories(d);
    return d;
  }();
  return dir;
}

// The settings as a fresh store reads each key of `keys` that `expected` gives.
void requireReads(tolvin::Prefs& prefs, const json& expected) {
  for (const auto& [key, value] : expected.items()) {
    require(prefs.boolFor(key) == (value.is_boolean() && value.get<bool>()), "a bool reads back");
    const auto text = prefs.stringFor(key);
    require(text.has_value() == value.is_string(), "a text reads as a text");
    if (text) require(*text == value.get<std::string>(), "a text reads back");
    require(prefs.has(key) == !value.is_null(), "a key with a value is there");
    const auto list = prefs.stringArrayFor(key);
    if (list) {
      require(value.is_array() && list->size() == value.size(), "a list reads whole");
      for (std::size_t i = 0; i < list->size(); ++i)
        require(value[i] == (*list)[i], "a list of texts reads back");
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fs::path file = folder() / "settings.json";
  fs::remove(fs::path(file).concat(".corrupt"));
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), std::streamsize(size));
  }
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  const json given = json::parse(bytes, nullptr, /*allow_exceptions=*/false);

  tolvin::testing::FakeSleeper sleeper;
  // Time stands still: a file that does not parse is never judged, only not read.
  tolvin::Prefs prefs(file, sleeper, [] { return std::chrono::steady_clock::time_point{}; });
  if (!given.is_object()) {
    for (const char* key : {"paused", "server", "codeFolders", "appURL", ""}) {
      require(!prefs.has(key), "a file that is not an object holds no settings");
    }
    return 0;
  }
  requireReads(prefs, given);

  // A write of one key keeps every other one, as the file had it.
  require(prefs.setString("fuzzWritten", std::string("yes")), "a readable file takes a write");
  json expected = given;
  expected["fuzzWritten"] = "yes";
  std::ifstream in(file, std::ios::binary);
  const std::string after((std::istreambuf_iterator<char>(in)), {});
  require(json::parse(after, nullptr, false) == expected, "a write keeps the other settings");
  tolvin::Prefs fresh(file, sleeper);
  requireReads(fresh, expected);
  return 0;
}
