#include "web/script_literal.h"

#include <gtest/gtest.h>

#include "web/js_engine.h"

#include <glib.h>

#include <cstdio>

namespace tolvin {
namespace {

// The code points of a UTF-8 text in hex, as the engine lists those of a string below.
std::string codePoints(const std::string& text) {
  std::string out;
  for (const char* p = text.data(); p < text.data() + text.size(); p = g_utf8_next_char(p)) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "%x ", g_utf8_get_char(p));
    out += hex;
  }
  return out;
}

struct LiteralCase {
  const char* name;
  std::string text;
  std::string readBack;  // what the engine must read; the text itself when empty
};

TEST(QuotedScriptString, TheEngineReadsBackExactlyTheText) {
  using namespace std::string_literals;
  const LiteralCase cases[] = {
      {"plain", "1.2.3", ""},
      {"quotes", R"(say "hi" 'there')", ""},
      {"backslashes", R"(C:\new\table\\)", ""},
      {"script end", "</script><script>alert(1)</script>", ""},
      {"comment open", "<!-- x -->", ""},
      {"line separators", "a\u2028b\u2029c", ""},
      {"controls",
       "tab\tnl\ncr\rbell\x07"
       "esc\x1b"
       "del\x7f",
       ""},
      {"nul before a digit",
       "a\0"
       "1b"s,
       ""},
      {"non-ASCII", "Grüße 😀 日本", ""},
      {"not UTF-8",
       "a\xff"
       "b",
       "a\uFFFDb"},
      {"empty", "", ""},
  };
  testing::JsEngine js;
  for (const auto& c : cases) {
    const std::string literal = quotedScriptString(c.text);
    const std::string expected = c.readBack.empty() ? c.text : c.readBack;
    // Strict mode refuses legacy octal escapes, which "\0" before a digit would be.
    EXPECT_EQ(js.run("'use strict'; Array.from(" + literal +
                     ", c => c.codePointAt(0).toString(16) + ' ').join('')"),
              codePoints(expected))
        << c.name << ": " << literal;
    EXPECT_EQ(literal.find("</"), std::string::npos) << c.name;
    EXPECT_EQ(literal.find("<!--"), std::string::npos) << c.name;
    // Line and paragraph separators end a line in older engines: never raw in the literal.
    EXPECT_EQ(literal.find("\u2028"), std::string::npos) << c.name;
    EXPECT_EQ(literal.find("\u2029"), std::string::npos) << c.name;
    for (const char ch : literal) {
      EXPECT_FALSE(static_cast<unsigned char>(ch) < 0x20) << c.name << ": a raw control character";
    }
  }
}

TEST(QuotedScriptString, ReadsBackInsideAnHtmlScriptElement) {
  // The text between <script> and the first "</script" is what the engine gets.
  const std::string text = "v</script><img src=x onerror=alert(1)>";
  const std::string html = "<script>var v = " + quotedScriptString(text) + ";</script>";
  const std::size_t start = html.find('>') + 1;
  const std::string body = html.substr(start, html.find("</script") - start);
  testing::JsEngine js;
  EXPECT_EQ(js.run(body + " v"), text);
}

}  // namespace
}  // namespace tolvin
