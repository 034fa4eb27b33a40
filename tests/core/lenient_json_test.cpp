/*
 * Runs parseJsonLenient over a table of texts: half surrogate pairs and stray bytes become U+FFFD
 * in keys and values, while broken syntax still gives a discarded value.
 */
#include "core/lenient_json.h"

#include <gtest/gtest.h>

namespace tolvin {
namespace {

TEST(LenientJsonTest, UncleanStringsReadAsReplacementCharacters) {
  struct Case {
    const char* name;
    std::string text;
    Json expected;  // discarded: not JSON even so
  };
  const std::string fffd = "\xEF\xBF\xBD";
  const Case cases[] = {
      {"clean", R"({"a":"x\u00e9"})", {{"a", "x\xC3\xA9"}}},
      {"a pair stays a pair", R"(["\ud83d\ude00"])", {"\xF0\x9F\x98\x80"}},
      {"lone low", R"(["a\udc80b"])", {"a" + fffd + "b"}},
      {"lone high at the end", R"(["a\ud800"])", {"a" + fffd}},
      {"high before a non-surrogate", R"(["\ud800\u0041"])", {fffd + "A"}},
      {"two highs", R"(["\ud800\ud800\udc00"])", {fffd + "\xF0\x90\x80\x80"}},
      {"an escaped backslash is not an escape", R"(["\\udc80"])", {"\\udc80"}},
      {"escaped quote keeps the string open", R"(["\"\udc80"])", {"\"" + fffd}},
      {"key too", R"({"\udfff":1})", {{fffd, 1}}},
      {"bytes that are not UTF-8", "[\"a\xFF\xC3\"]", {"a" + fffd + fffd}},
      {"not JSON stays not JSON", "{\"a\":\"\\udc80\"", Json::value_t::discarded},
      {"a bad escape stays bad", R"(["\x"])", Json::value_t::discarded},
  };
  for (const Case& c : cases) {
    const Json got = parseJsonLenient(c.text);
    // A discarded value compares unequal even to another discarded one, so EXPECT_EQ could never
    // pass here.
    if (c.expected.is_discarded()) {
      EXPECT_TRUE(got.is_discarded()) << c.name;
    } else {
      EXPECT_EQ(got, c.expected) << c.name;
    }
  }
}

}  // namespace
}  // namespace tolvin
