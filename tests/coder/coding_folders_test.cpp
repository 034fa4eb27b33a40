/*
 * Checks what the coding folders dialog shows for a stored list, and how newly chosen folders are
 * merged into such a list. Both tests walk a table of cases. The dialog test gets by with invented
 * paths, while the merging test makes real folders and a symbolic link, because chosen paths are
 * resolved on disk.
 */
#include "coder/coding_folders.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/temp_dir.h"

namespace tolvin {
namespace {

namespace fs = std::filesystem;

// Follows the list in both the empty and the filled dialog; the leading blank line sets it apart.
constexpr const char* kPurpose =
    "\n\nTolvin agents can run coding tasks in these folders with your own Claude Code or Codex. "
    "Each task saves a git checkpoint first.";

TEST(CodingFoldersDialog, ListsTheFoldersWithTheHomeAsTildeAndOffersRemoveAllOnlyWithFolders) {
  struct Case {
    std::vector<std::string> folders;
    std::string list;
    std::vector<std::string> buttons;
  };
  // "Remove all" comes last, so the other two buttons keep their positions with or without
  // folders.
  const std::vector<std::string> withoutRemove = {"Add folder\u2026", "Done"};
  const std::vector<std::string> withRemove = {"Add folder\u2026", "Done", "Remove all"};
  const Case cases[] = {
      {{}, "No folders yet.", withoutRemove},
      {{"/home/p/code/app"}, "\u2022 ~/code/app", withRemove},
      // Stored order; only a whole leading home folder becomes "~".
      {{"/srv/b", "/home/p", "/home/pat/x", "/home/p/a"},
       "\u2022 /srv/b\n\u2022 ~\n\u2022 /home/pat/x\n\u2022 ~/a",
       withRemove},
  };
  for (const Case& c : cases) {
    const CodingFoldersDialogText dialog = codingFoldersDialogText(c.folders, "/home/p");
    EXPECT_EQ(dialog.message, "Coding folders");
    EXPECT_EQ(dialog.text, c.list + kPurpose);
    EXPECT_EQ(dialog.buttons, c.buttons) << c.list;
  }
}

TEST(CodingFoldersChoice, AppendsNewFoldersInOrderOnceEachAsTheirCanonicalPath) {
  testing::TempDir tmp;
  // The temporary folder may itself lie behind a link, and the expected paths are canonical ones.
  const fs::path root = fs::canonical(tmp.path());
  for (const char* name : {"a", "b", "c"}) fs::create_directories(root / name);
  fs::create_directory_symlink(root / "a", root / "link-to-a");
  const std::string a = (root / "a").string(), b = (root / "b").string(), c = (root / "c").string();

  struct Case {
    const char* name;
    std::vector<std::string> stored;
    std::vector<std::string> chosen;
    std::vector<std::string> expected;
  };
  // With b stored and c, b, a chosen, c is appended, b is skipped and a is appended, which gives
  // b, c, a.
  const Case cases[] = {
      {"one already listed", {a}, {a}, {a}},
      {"three of which one is listed", {b}, {c, b, a}, {b, c, a}},
      {"the same folder twice in one choice", {}, {c, c}, {c}},
      {"a link to a listed folder", {a}, {(root / "link-to-a").string()}, {a}},
      {"a trailing slash", {}, {b + "/"}, {b}},
      // Entries already stored keep their text: only exact text counts as listed.
      {"a listed link, the real folder chosen",
       {(root / "link-to-a").string()},
       {a},
       {(root / "link-to-a").string(), a}},
      {"nothing chosen", {c, a}, {}, {c, a}},
  };
  for (const Case& k : cases) {
    EXPECT_EQ(withChosenFolders(k.stored, k.chosen), k.expected) << k.name;
  }
}

}  // namespace
}  // namespace tolvin
