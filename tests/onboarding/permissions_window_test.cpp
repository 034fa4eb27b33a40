// The permissions window on the shared X display under openbox: its rows as a person sees them,
// the Done button and the close box, centring and the snapshot's size. The refresh runs on a
// fake clock.
#include "onboarding/permissions_window.h"

#include <gtest/gtest.h>

#include <gtk/gtk.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/prefs.h"
#include "fakes/fake_notifier.h"
#include "fakes/fake_sleeper.h"
#include "fakes/fake_timers.h"
#include "fakes/fake_workspace.h"
#include "platform/subprocess.h"
#include "support/temp_dir.h"

namespace tolvin {
namespace {

using namespace std::chrono_literals;

// What a person sees in the window, top to bottom: the shown labels' texts and buttons' titles.
struct Seen {
  // Both lists are in the order of the walk, but kept apart, so they do not tell which button
  // belongs to which row.
  std::vector<std::string> labels;
  std::vector<std::string> buttons;
};

void walk(GtkWidget* widget, Seen& seen) {
  // A hidden widget ends the walk for everything inside it, which is how the button of an allowed
  // row drops out of the list.
  if (!gtk_widget_get_visible(widget)) return;
  if (GTK_IS_BUTTON(widget)) {
    seen.buttons.push_back(gtk_button_get_label(GTK_BUTTON(widget)));
    // Stops here because a GTK button is itself a container with a label inside; going on would
    // list its title among the labels as well.
    return;
  }
  if (GTK_IS_LABEL(widget)) {
    seen.labels.push_back(gtk_label_get_text(GTK_LABEL(widget)));
    return;
  }
  if (GTK_IS_CONTAINER(widget)) {
    GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
    for (GList* c = children; c != nullptr; c = c->next) walk(GTK_WIDGET(c->data), seen);
    // Frees only the list that GTK made for the caller; the widgets still belong to their
    // container.
    g_list_free(children);
  }
}

// Returns the first match, depth first, or null. With several "Allow…" buttons that is the one in
// the topmost row that still shows its button.
GtkWidget* findButton(GtkWidget* widget, const std::string& title) {
  if (GTK_IS_BUTTON(widget) && gtk_widget_get_visible(widget) &&
      title == gtk_button_get_label(GTK_BUTTON(widget))) {
    return widget;
  }
  GtkWidget* found = nullptr;
  if (GTK_IS_CONTAINER(widget)) {
    GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
    for (GList* c = children; c != nullptr && found == nullptr; c = c->next) {
      found = findButton(GTK_WIDGET(c->data), title);
    }
    g_list_free(children);
  }
  return found;
}

// The first shown label with that text.
GtkWidget* findLabel(GtkWidget* widget, const std::string& text) {
  // A hidden container hides its labels from the search. Unlike walk, this goes into buttons too,
  // so a text that is also a button's title could match there.
  if (!gtk_widget_get_visible(widget)) return nullptr;
  if (GTK_IS_LABEL(widget) && text == gtk_label_get_text(GTK_LABEL(widget))) return widget;
  GtkWidget* found = nullptr;
  if (GTK_IS_CONTAINER(widget)) {
    GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
    for (GList* c = children; c != nullptr && found == nullptr; c = c->next) {
      found = findLabel(GTK_WIDGET(c->data), text);
    }
    g_list_free(children);
  }
  return found;
}

GdkRGBA colourOf(GtkWidget* label) {
  GdkRGBA colour;
  GtkStyleContext* style = gtk_widget_get_style_context(label);
  // Asks for the colour in the label's current state, so the result includes the theme and any
  // style class, as drawn on the screen.
  gtk_style_context_get_color(style, gtk_style_context_get_state(style), &colour);
  return colour;
}

bool dimmed(GtkWidget* label) {
  // GTK's own style class for secondary text; checking the class keeps the test free of the
  // theme's exact shade.
  return gtk_style_context_has_class(gtk_widget_get_style_context(label), "dim-label");
}

class PermissionsWindowTest : public ::testing::Test {
 protected:
  // GTK is set up once for all tests here. The check form returns false when no display can be
  // opened, where gtk_init would end the process.
  static void SetUpTestSuite() { ASSERT_TRUE(gtk_init_check(nullptr, nullptr)); }
  void TearDown() override {
    // The window goes first, while the members it refers to still exist. Settling then handles
    // what its destruction left in the queue, so that the next test starts without it.
    window_.reset();
    settle();
  }

  // Runs the main loop until `done` holds, or for at most `limit` (waiting on the X server).
  static bool pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 5s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    // The condition is tested before any waiting, so one that already holds returns at once. The
    // limit runs on the real clock, since the X server and window manager know nothing of the fake
    // one.
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      // Handles everything pending without blocking. The short sleep after it keeps the loop from
      // spinning while the server works.
      while (g_main_context_iteration(nullptr, FALSE)) {
      }
      g_usleep(5000);
    }
    return true;
  }
  static void settle() {
    // Waits until the server has handled every request sent so far, so the events these caused are
    // here for the loop below.
    gdk_display_sync(gdk_display_get_default());
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
  }

  GtkWidget* widget() const { return static_cast<GtkWidget*>(window_->window()); }
  // The window is null until the first show, so that is tested before GTK is asked.
  bool mapped() const { return widget() != nullptr && gtk_widget_get_mapped(widget()); }
  Seen seen() const {
    Seen s;
    walk(widget(), s);
    return s;
  }
  void showAndWait() {
    window_->show();
    // A failed assert leaves only this helper and not the calling test, which goes on with its
    // next line.
    ASSERT_TRUE(pumpUntil([&] { return mapped(); }));
  }

  testing::TempDir dir_;
  testing::FakeSleeper sleeper_;
  Prefs prefs_{dir_.path() / "settings.json", sleeper_};
  testing::FakePermissions permissions_;
  testing::FakeNotifier notifier_;
  testing::FakeTimers timers_;
  std::vector<PermissionKind> opened_;
  // Last among the members, because it takes references to those above and must be destroyed
  // before them.
  std::unique_ptr<PermissionsWindow> window_ = std::make_unique<PermissionsWindow>(
      permissions_, notifier_, prefs_, timers_.schedule(), [this](PermissionKind kind) {
        opened_.push_back(kind);
        // Reports that nothing was opened, which makes a press end in the explaining dialog.
        return false;  // no settings program on this desktop
      });
};

TEST_F(PermissionsWindowTest, ShowsTheThreeRowsWithTheirStatesAndButtons) {
  EXPECT_FALSE(window_->isVisible());
  EXPECT_EQ(window_->window(), nullptr) << "nothing is built before the first show";
  permissions_.input = false;
  showAndWait();
  EXPECT_TRUE(window_->isVisible());
  EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(widget())), "Set up Tolvin on this computer");

  const std::vector<std::string> firstLook = {
      "Allow Tolvin to work on this computer",
      kPermissionsExplanation,
      "Screen Recording",
      "So agents can see the screen.",
      "✓ Allowed",
      "Accessibility",
      "So agents can use the mouse and keyboard (e.g. in LibreOffice or Firefox).",
      "Not allowed",
      "Notifications",
      "So you know when work is done or needs your OK.",
      "Not allowed",  // the notification server's answer shows one tick later
      kPermissionsFootnote,
  };
  // Positions matter below: index 7 is the Accessibility status and index 10 the Notifications
  // status.
  Seen s = seen();
  EXPECT_EQ(s.labels, firstLook);
  EXPECT_EQ(s.buttons, (std::vector<std::string>{"Allow…", "Allow…", "Done"}));

  // Allowed in green; not allowed dimmed like the explanations.
  GtkWidget* allowed = findLabel(widget(), "✓ Allowed");
  // Finds the first such label, the Accessibility row's; the Notifications row reads the same at
  // this moment.
  GtkWidget* notAllowed = findLabel(widget(), "Not allowed");
  ASSERT_TRUE(allowed != nullptr && notAllowed != nullptr);
  // Loose bounds: clearly green and hardly red, whatever the exact shade.
  EXPECT_GT(colourOf(allowed).green, 0.5);
  EXPECT_LT(colourOf(allowed).red, 0.3);
  EXPECT_FALSE(dimmed(allowed));
  EXPECT_TRUE(dimmed(notAllowed));
  EXPECT_TRUE(dimmed(findLabel(widget(), "So agents can see the screen.")));

  // The fake clock runs the refresh inside this call and the labels are read straight from the
  // widgets, so no main loop is needed in between.
  timers_.advance(1s);
  s = seen();
  EXPECT_EQ(s.labels[10], "✓ Allowed");
  EXPECT_EQ(s.buttons, (std::vector<std::string>{"Allow…", "Done"}));

  // Granting input while the window is up: every row allowed, only Done left, the owner told.
  int told = 0;
  window_->setOnAllGranted([&] { ++told; });
  permissions_.input = true;
  // All three grants are known by this tick, so one refresh updates the last row, tells the owner
  // and stops the timer, while the window stays up.
  timers_.advance(1s);
  s = seen();
  EXPECT_EQ(s.labels[7], "✓ Allowed");
  EXPECT_EQ(s.buttons, (std::vector<std::string>{"Done"}));
  EXPECT_EQ(told, 1);
  EXPECT_FALSE(window_->refreshing());
  EXPECT_TRUE(window_->isVisible());
}

TEST_F(PermissionsWindowTest, AScreenReaderFindsTheRowsInOrder) {
  // The screen and notifications are refused and input is allowed, so the expected list holds rows
  // both with and without a button.
  permissions_.screen = false;
  notifier_.granted = false;
  showAndWait();
  timers_.advance(1s);  // the notification server's answer is in

  // The reader runs beside this process, whose main loop answers its questions meanwhile.
  std::string out;
  const auto reader = Subprocess::spawn(
      {.executable = "/usr/bin/python3",
       .args = {std::string(TOLVIN_TESTS_DIR) + "/onboarding/permissions_atspi.py",
                "Set up Tolvin on this computer", "10"},
       .onOutput = [&](std::string_view s) { out += s; },
       .onErrorOutput = [](std::string_view) {}});
  // Pumping instead of a plain wait is essential: the reader's questions are answered by this main
  // loop, and blocking here would leave both sides waiting for each other.
  ASSERT_TRUE(pumpUntil([&] { return !reader->running(); }, 20s));
  ASSERT_EQ(reader->wait().code, 0) << "the window never showed on the accessibility bus";
  // The process can end before its last output has been delivered, so this waits for the rest;
  // parsing too early could meet half a JSON text.
  reader->waitForOutput(2s);
  using Item = std::vector<std::string>;
  const std::vector<Item> expected = {
      {"label", "Allow Tolvin to work on this computer"},
      {"label", kPermissionsExplanation},
      {"label", "Screen Recording"},
      {"label", "So agents can see the screen."},
      {"label", "Not allowed"},
      {"button", "Allow…"},
      {"label", "Accessibility"},
      {"label", "So agents can use the mouse and keyboard (e.g. in LibreOffice or Firefox)."},
      {"label", "✓ Allowed"},
      {"label", "Notifications"},
      {"label", "So you know when work is done or needs your OK."},
      {"label", "Not allowed"},
      {"button", "Allow…"},
      {"label", kPermissionsFootnote},
      {"button", "Done"},
  };
  // The output is a JSON array of pairs, role and text. Unlike the two lists from walk it keeps
  // labels and buttons in one sequence, so it also proves that each "Allow…" follows the status of
  // its own row.
  EXPECT_EQ(nlohmann::json::parse(out).get<std::vector<Item>>(), expected) << out;
}

TEST_F(PermissionsWindowTest, AnAllowButtonWithNothingToOpenExplainsWhatIsMissing) {
  permissions_.input = false;
  showAndWait();
  GtkWidget* allow = findButton(widget(), "Allow…");
  ASSERT_NE(allow, nullptr);
  gtk_button_clicked(GTK_BUTTON(allow));  // the Accessibility row's, the first one shown
  // The click runs its handler before returning, so the attempt to open settings is already
  // recorded; the dialog still has to be mapped by the server, hence the wait below.
  EXPECT_EQ(opened_, std::vector{PermissionKind::accessibility});
  GtkWidget* dialog = nullptr;
  ASSERT_TRUE(pumpUntil([&] {
    // The dialog is a window of its own and not a child of the permissions window, so it is looked
    // for among all toplevels.
    GList* all = gtk_window_list_toplevels();
    for (GList* w = all; w != nullptr; w = w->next) {
      if (GTK_IS_MESSAGE_DIALOG(w->data) && gtk_widget_get_mapped(GTK_WIDGET(w->data))) {
        dialog = GTK_WIDGET(w->data);
      }
    }
    g_list_free(all);
    return dialog != nullptr;
  }));
  gchar* text = nullptr;
  // g_object_get hands back a copy of the string, which the caller must free.
  g_object_get(dialog, "secondary-text", &text, nullptr);
  EXPECT_STREQ(text, "Tolvin needs an X11 desktop session with the XTEST extension.");
  g_free(text);
}

TEST_F(PermissionsWindowTest, DoneAndTheCloseBoxCloseTheWindowAndStopTheRefresh) {
  // Three ways to the same end. The Return case works only while Done is the window's default
  // widget, so it checks that setting as well.
  const struct {
    const char* how;
    std::function<void(GtkWidget* window)> close;
  } cases[] = {
      {"Done", [](GtkWidget* w) { gtk_button_clicked(GTK_BUTTON(findButton(w, "Done"))); }},
      {"close box", [](GtkWidget* w) { gtk_window_close(GTK_WINDOW(w)); }},
      {"Return", [](GtkWidget* w) { gtk_window_activate_default(GTK_WINDOW(w)); }},
  };
  notifier_.granted = false;  // never all granted: only closing stops the refresh
  for (const auto& c : cases) {
    showAndWait();
    ASSERT_TRUE(window_->refreshing());
    GtkWidget* built = widget();
    c.close(built);
    // Waits because the unmapping may come from a later turn of the main loop: gtk_window_close,
    // for one, only queues its request.
    ASSERT_TRUE(pumpUntil([&] { return !mapped(); })) << c.how;
    EXPECT_FALSE(window_->isVisible()) << c.how;
    EXPECT_FALSE(window_->refreshing()) << c.how;
    // GTK destroys a window on a close request unless a handler prevents it. The same pointer
    // after each way of closing shows that it was only hidden, and the next round shows it again.
    EXPECT_EQ(widget(), built) << "the window is kept for the next show";
  }
  window_->close();  // closing a closed window changes nothing
  EXPECT_FALSE(window_->isVisible());
}

TEST_F(PermissionsWindowTest, EveryShowCentresTheWindowAgain) {
  showAndWait();
  const auto centre = [&] {
    GdkRectangle frame;
    // The frame extents include the window manager's decorations and are in screen coordinates, so
    // they can be compared with the work area directly.
    gdk_window_get_frame_extents(gtk_widget_get_window(widget()), &frame);
    return std::pair{frame.x + frame.width / 2, frame.y + frame.height / 2};
  };
  GdkRectangle area;
  // The work area leaves out panels and docks, so its middle can differ from the middle of the
  // monitor.
  gdk_monitor_get_workarea(gdk_display_get_primary_monitor(gdk_display_get_default()), &area);
  const std::pair middle{area.x + area.width / 2, area.y + area.height / 2};
  const auto near = [&](std::pair<int, int> p) {
    // Within the window manager's frame decorations of the middle.
    return std::abs(p.first - middle.first) <= 30 && std::abs(p.second - middle.second) <= 30;
  };
  ASSERT_TRUE(pumpUntil([&] { return near(centre()); }))
      << centre().first << "," << centre().second;

  gtk_window_move(GTK_WINDOW(widget()), area.x, area.y);
  // The move must have taken effect before the close. Otherwise the window might still be in the
  // middle, and the last check would pass without any centring on the second show.
  ASSERT_TRUE(pumpUntil([&] { return !near(centre()); }));
  window_->close();
  ASSERT_TRUE(pumpUntil([&] { return !mapped(); }));
  showAndWait();
  EXPECT_TRUE(pumpUntil([&] { return near(centre()); }))
      << centre().first << "," << centre().second;
}

TEST_F(PermissionsWindowTest, TheSnapshotIsTwiceTheContentSize) {
  const std::string path = (dir_.path() / "perms.png").string();
  window_->snapshot(path);
  // Without a built window the call must return quietly and leave no file behind.
  EXPECT_FALSE(std::filesystem::exists(path)) << "no window, no picture";

  showAndWait();
  GtkWidget* content = gtk_bin_get_child(GTK_BIN(widget()));
  // GTK gives a widget a size of 1 by 1 until its first layout, so a larger height means that the
  // real size is in.
  ASSERT_TRUE(pumpUntil([&] { return gtk_widget_get_allocated_height(content) > 1; }));
  EXPECT_EQ(gtk_widget_get_allocated_width(content), 520);
  EXPECT_EQ(gtk_widget_get_allocated_height(content), 360);
  window_->snapshot(path);
  cairo_surface_t* png = cairo_image_surface_create_from_png(path.c_str());
  // Cairo returns a surface in an error state, not null, when the file cannot be read, so the
  // status is what has to be checked.
  ASSERT_EQ(cairo_surface_status(png), CAIRO_STATUS_SUCCESS);
  // Twice the content in each direction: 520 × 2 = 1040 and 360 × 2 = 720.
  EXPECT_EQ(cairo_image_surface_get_width(png), 1040);
  EXPECT_EQ(cairo_image_surface_get_height(png), 720);
  // The content is drawn, not only the background: the picture holds more than one colour.
  cairo_surface_flush(png);
  const auto* pixels = reinterpret_cast<const uint32_t*>(cairo_image_surface_get_data(png));
  // The stride is in bytes and may include padding at the end of a row. Divided by 4 it counts
  // pixels, and rows must be stepped by it and not by the width.
  const int stride = cairo_image_surface_get_stride(png) / 4;
  bool varied = false;
  for (int y = 0; y < 720 && !varied; ++y) {
    // Compares with the top left pixel and stops at the first difference; a picture of one flat
    // colour runs through to the end and leaves varied false.
    for (int x = 0; x < 1040 && !varied; ++x) varied = pixels[y * stride + x] != pixels[0];
  }
  EXPECT_TRUE(varied);
  cairo_surface_destroy(png);

  // The folder does not exist, so the picture cannot be written; the call must still return
  // normally.
  window_->snapshot((dir_.path() / "missing" / "perms.png").string());  // reports nothing
}

// On Wayland the rows carry the desktop's names and their buttons ask the desktop.
TEST_F(PermissionsWindowTest, OnWaylandTheRowsAreTheDesktopsAndTheirButtonsAskIt) {
  int asked = 0;
  // Replaces the fixture's window, which was never shown, by one that is given access to a Wayland
  // desktop.
  window_ = std::make_unique<PermissionsWindow>(
      permissions_, notifier_, prefs_, timers_.schedule(),
      [this](PermissionKind kind) {
        opened_.push_back(kind);
        return false;
      },
      DesktopAccess{DesktopSession::wayland,
                    [&](std::function<void(std::optional<std::string>)> done) {
                      ++asked;
                      // Refuses within the click itself, so the controller must cope with an
                      // answer that arrives before its own request call has returned.
                      done("The desktop refused.");
                    }});
  permissions_.screen = false;
  permissions_.input = false;
  showAndWait();
  const Seen s = seen();
  const std::vector<std::string> wanted = {
      "Screen sharing", "Remote control",
      "On Wayland your desktop asks whether Tolvin may share the screen and control the "
      "keyboard and pointer."};
  for (const auto& text : wanted) {
    EXPECT_NE(std::find(s.labels.begin(), s.labels.end(), text), s.labels.end()) << text;
  }
  // The X11 names and footnote must be gone, not merely joined by the Wayland ones.
  for (const auto& text : {"Screen Recording", "Accessibility", kPermissionsFootnote}) {
    EXPECT_EQ(std::find(s.labels.begin(), s.labels.end(), text), s.labels.end()) << text;
  }
  GtkWidget* allow = findButton(widget(), "Allow…");  // the Screen sharing row's
  ASSERT_NE(allow, nullptr);
  gtk_button_clicked(GTK_BUTTON(allow));
  EXPECT_EQ(asked, 1);
  // Nothing was opened, so the dialog below comes from the desktop's refusal and not from a
  // missing settings program.
  EXPECT_TRUE(opened_.empty());
  GtkWidget* dialog = nullptr;
  ASSERT_TRUE(pumpUntil([&] {
    GList* all = gtk_window_list_toplevels();
    for (GList* w = all; w != nullptr; w = w->next) {
      if (GTK_IS_MESSAGE_DIALOG(w->data) && gtk_widget_get_mapped(GTK_WIDGET(w->data))) {
        dialog = GTK_WIDGET(w->data);
      }
    }
    g_list_free(all);
    return dialog != nullptr;
  }));
  gchar* title = nullptr;
  gchar* text = nullptr;
  g_object_get(dialog, "text", &title, "secondary-text", &text, nullptr);
  // The dialog's main text is the title of the row that asked, in its Wayland wording, and the
  // refusal is the smaller text beneath it.
  EXPECT_STREQ(title, "Screen sharing");
  EXPECT_STREQ(text, "The desktop refused.");
  g_free(title);
  g_free(text);
}

}  // namespace
}  // namespace tolvin
