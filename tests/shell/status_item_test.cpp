/*
 * Drives a StatusItem through a Tray helper that plays the desktop tray's part: it reads back the
 * menu, the icon name and the label, and sends clicks. The fixture's tests build an item on the
 * main queue, give it the items statusMenu makes from a state, and wait for the tray to see it
 * before asking anything. Menu readings and callbacks take time to arrive, so those checks poll
 * with runUntil. Both sides of a menu comparison are turned into the same text lines, so one
 * vector comparison covers titles, marks, keys and order.
 */
#include "shell/status_item.h"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/status_menu.h"
#include "support/temp_dir.h"
#include "support/tray.h"

namespace tolvin {
namespace {

using testing::kItemInterface;
using testing::runUntil;
using testing::Tray;

// The status menu's items in the notation the tray's reading gives.
std::vector<std::string> expectedLines(const StatusMenu& menu) {
  std::vector<std::string> out;
  for (const auto& item : menu.items) {
    if (item.separator) {
      out.push_back("---");
      continue;
    }
    std::string line;
    // A check that is neither On nor Off adds no mark, so a plain item and an unticked one read
    // differently.
    if (item.check == CheckMark::On) line += "[x] ";
    if (item.check == CheckMark::Off) line += "[ ] ";
    line += item.title;
    if (!item.enabled) line += " (disabled)";
    // The item holds the bare key while the tray reads it with its modifier: Quit's key q becomes
    // "Quit Tolvin ^Control+q".
    if (!item.key.empty()) line += " ^Control+" + item.key;
    out.push_back(line);
  }
  return out;
}

std::vector<std::string> linesOf(const std::vector<Tray::MenuEntry>& entries) {
  std::vector<std::string> out;
  for (const auto& entry : entries) out.push_back(entry.line);
  return out;
}

class StatusItemTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // gtk_init_check returns false when there is no display, where gtk_init would end the process,
    // so the suite can report the failure itself.
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    // A GLib warning here is a fault of ours (a widget or a signal outliving its owner).
    g_log_set_always_fatal(GLogLevelFlags(G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING));
  }

  void TearDown() override {
    // Let the queued work of the item that is gone run against nothing.
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
  }

  // Fills as many optional lines as one state can: a last action, a ready update, a folder count
  // and the access warning. Each needs its own place in the tray's menu.
  static StatusMenuState pairedAndOn() {
    StatusMenuState state;
    state.agentState = "On";
    state.lastAction = "left_click \xC2\xB7 14:03";
    state.hasToken = true;
    state.hasScreenAccess = true;
    state.readyUpdate = "2.3.0";
    state.codingFolders = 3;
    return state;  // input access missing: the warning item
  }

  const std::filesystem::path icons_ = TOLVIN_BIN_DIR "/resources";
  // A fixture member, so the tray exists before a test builds its item and is still there when
  // that local item is destroyed.
  Tray tray_;
};

TEST_F(StatusItemTest, ATrayReadsTheMenuAndItsClicksReachTheActionCallback) {
  StatusItem item(MainQueue(), icons_);
  std::vector<StatusAction> chosen;
  item.setOnAction([&](StatusAction action) { chosen.push_back(action); });
  const StatusMenu menu = statusMenu(pairedAndOn());
  item.setMenu(menu.items);
  ASSERT_TRUE(tray_.waitForItem());

  std::vector<Tray::MenuEntry> entries;
  // entries is declared outside the wait so that a timeout prints the last reading, and a match
  // leaves the ids for the clicks below.
  ASSERT_TRUE(runUntil([&] {
    entries = tray_.menu();
    return linesOf(entries) == expectedLines(menu);
  })) << ::testing::PrintToString(linesOf(entries));

  // Every entry that has an action reports its own; informational lines report nothing.
  for (std::size_t i = 0; i < entries.size(); ++i) {
    // The lines matched one for one, separators included, so index i names the same item on both
    // sides.
    const auto& wanted = menu.items[i];
    if (wanted.separator || !wanted.enabled) continue;
    // Cleared before the click, or the previous item's action would end the wait at once.
    chosen.clear();
    tray_.click(entries[i].id);
    ASSERT_TRUE(runUntil([&] { return !chosen.empty(); })) << wanted.title;
    EXPECT_EQ(chosen, std::vector{wanted.action}) << wanted.title;
  }

  // A rebuild replaces the whole menu: the update, the last action and the check mark go.
  StatusMenuState paused = pairedAndOn();
  paused.readyUpdate.reset();
  paused.lastAction.clear();
  // Besides the changed state text, this turns the toggle's line from "[x] " to "[ ] ".
  paused.paused = true;
  paused.agentState = "Paused";
  const StatusMenu rebuilt = statusMenu(paused);
  item.setMenu(rebuilt.items);
  ASSERT_TRUE(runUntil([&] {
    entries = tray_.menu();
    return linesOf(entries) == expectedLines(rebuilt);
  })) << ::testing::PrintToString(linesOf(entries));
}

TEST_F(StatusItemTest, TheIconDimsAndTheTraysActivationReachesTheActivateCallback) {
  StatusItem item(MainQueue(), icons_);
  int activations = 0;
  item.setOnActivate([&] { ++activations; });
  item.setMenu(statusMenu(pairedAndOn()).items);
  ASSERT_TRUE(tray_.waitForItem());
  ASSERT_TRUE(item.hasIcon());

  // Compared as paths rather than strings, so a doubled separator in the reported name makes no
  // difference.
  EXPECT_EQ(std::filesystem::path(tray_.stringProperty("IconName")), icons_ / "icon.png");
  item.setDimmed(true);
  EXPECT_EQ(std::filesystem::path(tray_.stringProperty("IconName")), icons_ / "icon-dim.png");
  item.setDimmed(false);
  EXPECT_EQ(std::filesystem::path(tray_.stringProperty("IconName")), icons_ / "icon.png");

  // A left click (Activate) and a middle click (SecondaryActivate) both reopen.
  for (const char* method : {"Activate", "SecondaryActivate"}) {
    // The counter runs on across both methods, so each one is measured from its own start: 0 to 1,
    // then 1 to 2.
    const int before = activations;
    std::string failure;
    GVariant* reply = tray_.call(tray_.itemPath(), kItemInterface, method,
                                 g_variant_new("(ii)", 10, 10), &failure);
    EXPECT_NE(reply, nullptr) << method << ": " << failure;
    // A failed call is only an EXPECT, so the code gets here with a null reply. Unreferencing null
    // logs a GLib critical, which the suite has made fatal.
    if (reply != nullptr) g_variant_unref(reply);
    EXPECT_TRUE(runUntil([&] { return activations == before + 1; })) << method;
  }
}

TEST_F(StatusItemTest, WithoutIconsTheItemShowsTheTitleT) {
  // Declared before the item, so the folder outlives it.
  const testing::TempDir empty;
  StatusItem item(MainQueue(), empty.path());
  item.setMenu(statusMenu(pairedAndOn()).items);
  ASSERT_TRUE(tray_.waitForItem());
  EXPECT_FALSE(item.hasIcon());
  EXPECT_EQ(tray_.stringProperty("XAyatanaLabel"), "T");
  item.setDimmed(true);  // nothing to dim: still the title
  EXPECT_EQ(tray_.stringProperty("XAyatanaLabel"), "T");
}

TEST(StatusIconFolder, ABuildFindsTheGeneratedIconsBesideItsExecutables) {
  const auto folder = statusIconFolder();
  EXPECT_EQ(folder, std::filesystem::path(TOLVIN_BIN_DIR) / "resources");
  EXPECT_TRUE(std::filesystem::is_regular_file(folder / "icon.png"));
  EXPECT_TRUE(std::filesystem::is_regular_file(folder / "icon-dim.png"));
}

}  // namespace
}  // namespace tolvin
