#include "core/text.h"

#include <gtest/gtest.h>

namespace tolvin {
namespace {

// é as e + combining acute; the flag of France (two regional indicators); a family emoji of
// four people joined by U+200D; a thumbs-up with a skin tone.
const std::string kE = "e\u0301";
const std::string kFlag = "\U0001F1EB\U0001F1F7";
const std::string kFamily = "\U0001F468\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466";
const std::string kThumb = "\U0001F44D\U0001F3FD";

TEST(TextTest, CountsUserPerceivedCharacters) {
  const std::string s = "a" + kE + kFlag + kFamily + kThumb + "z";
  EXPECT_EQ(charCount(s), 6u);
  EXPECT_EQ(charCount(""), 0u);
  EXPECT_EQ(firstChars(s, 3), "a" + kE + kFlag);
  EXPECT_EQ(lastChars(s, 3), kFamily + kThumb + "z");
  EXPECT_EQ(firstChars(s, 60), s);
  EXPECT_EQ(lastChars(s, 60), s);
  EXPECT_EQ(graphemes(kFlag + kFlag).size(), 2u);
}

TEST(TextTest, ChunksNeverSplitACharacter) {
  EXPECT_TRUE(chunked("", 20).empty());
  const std::string s = std::string(19, 'x') + kFamily + "yz";
  const auto pieces = chunked(s, 20);
  ASSERT_EQ(pieces.size(), 2u);
  EXPECT_EQ(pieces[0], std::string(19, 'x') + kFamily);
  EXPECT_EQ(pieces[1], "yz");
  EXPECT_EQ(chunked(std::string(45, 'a'), 20).size(), 3u);
  EXPECT_EQ(chunked(std::string(45, 'a'), 20).back(), std::string(5, 'a'));
}

TEST(TextTest, OneLineForm) {
  struct Case {
    std::string in, out;
  };
  const std::string e140 = [] {
    std::string s;
    for (int i = 0; i < 140; ++i) s += kE;
    return s;
  }();
  const std::vector<Case> cases = {
      {"  two\nlines\t ", "two lines"},
      {" \n \n ", ""},
      {std::string(140, 'a'), std::string(140, 'a')},
      {std::string(141, 'a'), std::string(140, 'a') + "\u2026"},
      {e140, e140},  // 140 characters of 3 bytes each stay whole
      {e140 + kFamily, e140 + "\u2026"},
  };
  for (const auto& c : cases) EXPECT_EQ(oneLine(c.in), c.out) << c.in;
}

TEST(TextTest, Utf8Checks) {
  EXPECT_TRUE(isValidUtf8("h\u00E9llo" + kFamily));
  EXPECT_FALSE(isValidUtf8("a\xC3"));
  EXPECT_FALSE(isValidUtf8("\xFF"));
  EXPECT_EQ(decodeUtf8Lossy("a\xFF"
                            "b"),
            "a\uFFFD"
            "b");
  EXPECT_EQ(decodeUtf8Lossy("\xE2\x82"), "\uFFFD\uFFFD");  // a character cut in half
  EXPECT_EQ(decodeUtf8Lossy(kFamily), kFamily);
}

// What a terminal would act on never passes; everything printable does, unchanged.
TEST(TextTest, WithoutControlCharactersIsSafeForATerminal) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Opened Firefox", "Opened Firefox"},
      {"\x1b]0;owned\x07title", "\uFFFD]0;owned\uFFFDtitle"},  // ESC, BEL
      {"a\x1b[2Jb", "a\uFFFD[2Jb"},
      {"tab\tnew\nline\rcr", "tab\uFFFDnew\uFFFDline\uFFFDcr"},
      {std::string("nul\0x", 5), "nul\uFFFDx"},
      {"del\x7f", "del\uFFFD"},
      {"csi\u009b31m next\u0085", "csi\uFFFD31m next\uFFFD"},  // C1 as characters
      {"raw\x9b"
       "31m",
       "raw\uFFFD31m"},  // C1 as a stray byte
      // bidirectional embeddings, overrides and isolates, which reorder what follows them
      {"a\u202ab\u202bc\u202cd\u202de\u202ef", "a\uFFFDb\uFFFDc\uFFFDd\uFFFDe\uFFFDf"},
      {"\u2066x\u2067y\u2068z\u2069", "\uFFFDx\uFFFDy\uFFFDz\uFFFD"},
      // their neighbours, and the marks that only set a direction, pass
      {"\u2029\u202f\u2065\u206a\u200e\u200f", "\u2029\u202f\u2065\u206a\u200e\u200f"},
      {"\u00a0\u00fcber " + kFamily, "\u00a0\u00fcber " + kFamily},
      {"", ""},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(withoutControlCharacters(text), expected) << text;
  }
}

TEST(TextTest, SmallHelpers) {
  EXPECT_EQ(toLower("CODEX \u00C9T\u00C9"), "codex \u00E9t\u00E9");
  EXPECT_EQ(split("cmd++shift+", "+", true), (std::vector<std::string>{"cmd", "shift"}));
  EXPECT_EQ(split("a__TL__b__TL__", "__TL__", false), (std::vector<std::string>{"a", "b", ""}));
  EXPECT_EQ(trimWhitespace("\n 1.2.3 \r\n"), "1.2.3");
  EXPECT_EQ(trimSpacesTabs("\t x \n"), "x \n");

  EXPECT_EQ(abbreviateTilde("/home/p/proj", "/home/p"), "~/proj");
  EXPECT_EQ(abbreviateTilde("/home/p", "/home/p"), "~");
  EXPECT_EQ(abbreviateTilde("/home/pq/proj", "/home/p"), "/home/pq/proj");
  EXPECT_EQ(expandTilde("~/proj", "/home/p"), "/home/p/proj");
  EXPECT_EQ(expandTilde("~", "/home/p"), "/home/p");
  EXPECT_EQ(expandTilde("~other/x", "/home/p"), "~other/x");
  EXPECT_EQ(expandTilde("/abs/~", "/home/p"), "/abs/~");
}

}  // namespace
}  // namespace tolvin
