/*
 * Checks how a name suggested for a download becomes one that can be saved, with no web view or
 * folder involved. cleanDownloadName reduces a suggestion to one plain file name; freeDownloadName
 * numbers a name that is taken, asking a predicate. The two are tested apart, so the clash cases
 * start from names already clean.
 */
#include "web/download_name.h"

#include <gtest/gtest.h>

#include <set>

#include "core/text.h"

namespace tolvin {
namespace {

TEST(DownloadNameTest, NamesThatTryToLeaveTheFolderOrHideAreCleaned) {
  struct Case {
    std::string suggested, name;
  };
  const Case cases[] = {
      {"report.pdf", "report.pdf"},
      {"", "download"},
      {"/", "download"},
      {".", "download"},
      {"..", "download"},
      {"../../.bashrc", "bashrc"},
      {"/etc/passwd", "passwd"},
      {"dir/sub/", "download"},
      {"..\\..\\boot.ini", "boot.ini"},
      {".hidden", "hidden"},
      {" . .profile ", "profile"},
      {"  spaced name.txt  ", "spaced name.txt"},
      {"a\nb\tc\rd\x7f.txt", "abcd.txt"},
      {"\x1b[31mred.txt", "[31mred.txt"},
      {"c1\xc2\x85.txt", "c1.txt"},
      {"report\u202Efdp.exe", "reportfdp.exe"},
      {"\u2066x\u2069.txt", "x.txt"},
      {"caf\xc3\xa9 \xe2\x82\xac.pdf", "caf\xc3\xa9 \xe2\x82\xac.pdf"},
      {"bad\xff.txt", "bad\xef\xbf\xbd.txt"},
      {"notes", "notes"},
      {"archive.tar.gz", "archive.tar.gz"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(cleanDownloadName(c.suggested), c.name) << c.suggested;
  }
}

TEST(DownloadNameTest, OverlongNamesKeepTheirExtensionAndWholeCharacters) {
  std::string stem;
  for (int i = 0; i < 100; ++i) stem += "\xc3\xa9";  // 200 bytes of é
  stem += "abc\xe2\x82\xac\xe2\x82\xac";             // 209 bytes
  for (const std::string& ext : {std::string(".pdf"), std::string("")}) {
    const std::string name = cleanDownloadName(stem + stem + ext);
    // Cutting at byte 240 would split an é: it lies 31 bytes into the second stem, or 27 with
    // ".pdf" kept, both odd. Backing up to a whole character costs a few bytes, hence the lower
    // bound.
    EXPECT_LE(name.size(), 240u);
    EXPECT_GE(name.size(), 236u);
    EXPECT_TRUE(isValidUtf8(name)) << name;
    if (!ext.empty()) {
      EXPECT_TRUE(name.ends_with(".pdf")) << name;
    }
  }
}

TEST(DownloadNameTest, ClashesCountUpFromTwo) {
  struct Case {
    std::string name;
    std::set<std::string> taken;
    std::string free;
  };
  // The number goes before the last extension only, and the lowest free one wins. A number already
  // in the name is not counted on: "report 2.pdf" gives "report 2 2.pdf".
  const Case cases[] = {
      {"report.pdf", {}, "report.pdf"},
      {"report.pdf", {"report.pdf"}, "report 2.pdf"},
      {"report.pdf", {"report.pdf", "report 2.pdf"}, "report 3.pdf"},
      {"report.pdf", {"report.pdf", "report 3.pdf"}, "report 2.pdf"},
      {"report 2.pdf", {"report 2.pdf"}, "report 2 2.pdf"},
      {"archive.tar.gz", {"archive.tar.gz"}, "archive.tar 2.gz"},
      {"notes", {"notes"}, "notes 2"},
      {"download", {"download", "download 2"}, "download 3"},
  };
  for (const auto& c : cases) {
    const auto taken = [&](const std::string& n) { return c.taken.count(n) > 0; };
    EXPECT_EQ(freeDownloadName(c.name, taken), c.free) << c.name;
  }
}

}  // namespace
}  // namespace tolvin
