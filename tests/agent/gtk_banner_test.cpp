// The GTK banner on the shared X display under openbox: where it appears, when it hides (on a
// fake clock), that it stays on top, that the agent hears whether it came up, and what a click
// on Stop does.
#include "agent/gtk_banner.h"

// Before Xlib, whose macros (None) clash with its names.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "core/main_queue.h"
#include "fakes/fake_timers.h"
#include "support/test_window.h"

namespace tolvin {
namespace {

using namespace std::chrono_literals;

struct XDisplayCloser {
  void operator()(::Display* d) const { XCloseDisplay(d); }
};

class GtkBannerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(gtk_init_check(nullptr, nullptr)); }

  void SetUp() override {
    x_.reset(XOpenDisplay(nullptr));
    ASSERT_NE(x_, nullptr);
  }
  void TearDown() override {
    banner_.reset();
    settle();
  }

  // Runs the main loop until `done` holds, or for at most `limit` (waiting on the X server).
  static bool pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 5s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      while (g_main_context_iteration(nullptr, FALSE)) {
      }
      g_usleep(5000);
    }
    return true;
  }
  static void settle() {
    gdk_display_sync(gdk_display_get_default());
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
  }

  // The banner as the X server has it: viewable, where, how large.
  struct Seen {
    bool viewable = false;
    bool overrideRedirect = false;
    int x = 0, y = 0, width = 0, height = 0;
  };
  Seen seen() {
    Seen s;
    auto* widget = static_cast<GtkWidget*>(banner_->window());
    if (widget == nullptr || gtk_widget_get_window(widget) == nullptr) return s;
    const Window w = gdk_x11_window_get_xid(gtk_widget_get_window(widget));
    XWindowAttributes a;
    if (XGetWindowAttributes(x_.get(), w, &a) == 0) return s;
    Window child;
    XTranslateCoordinates(x_.get(), w, DefaultRootWindow(x_.get()), 0, 0, &s.x, &s.y, &child);
    s.viewable = a.map_state == IsViewable;
    s.overrideRedirect = a.override_redirect;
    s.width = a.width;
    s.height = a.height;
    return s;
  }
  Window activeWindow() {
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    Window active = None;
    if (XGetWindowProperty(x_.get(), DefaultRootWindow(x_.get()),
                           XInternAtom(x_.get(), "_NET_ACTIVE_WINDOW", False), 0, 1, False,
                           XA_WINDOW, &type, &format, &count, &after, &data) == Success &&
        data != nullptr) {
      if (count == 1) active = *reinterpret_cast<Window*>(data);
      XFree(data);
    }
    return active;
  }
  // Whether the window (with its frame) lies over the whole banner.
  bool covers(Window window, const Seen& banner) {
    XWindowAttributes a;
    if (XGetWindowAttributes(x_.get(), window, &a) == 0) return false;
    int x = 0, y = 0;
    Window child;
    XTranslateCoordinates(x_.get(), window, DefaultRootWindow(x_.get()), 0, 0, &x, &y, &child);
    return x <= banner.x && y <= banner.y && x + a.width >= banner.x + banner.width &&
           y + a.height >= banner.y + banner.height;
  }
  // The colour on screen at a root point, as 0xRRGGBB (a 24-bit TrueColor screen).
  unsigned long pixel(int x, int y) {
    XImage* image =
        XGetImage(x_.get(), DefaultRootWindow(x_.get()), x, y, 1, 1, AllPlanes, ZPixmap);
    if (image == nullptr) return 0xffffff;
    const unsigned long value = XGetPixel(image, 0, 0);
    XDestroyImage(image);
    return value;
  }
  int workAreaTop() {
    GdkRectangle area;
    gdk_monitor_get_workarea(gdk_display_get_primary_monitor(gdk_display_get_default()), &area);
    return area.y;
  }

  std::unique_ptr<::Display, XDisplayCloser> x_;
  testing::FakeTimers timers_;
  MainQueue queue_;  // the default main context, which GTK runs
  std::unique_ptr<GtkBanner> banner_ = std::make_unique<GtkBanner>(queue_, timers_.schedule());
};

TEST_F(GtkBannerTest, SitsCentredTwelvePixelsBelowAPanelOnEveryShow) {
  testing::TestWindow panel({"--dock", "30"});
  ASSERT_TRUE(pumpUntil([&] { return workAreaTop() == 30; }))
      << "the window manager never reserved the panel's 30 pixels";

  banner_->show();  // as the poll thread does: the work reaches the main loop
  ASSERT_TRUE(pumpUntil([&] { return seen().viewable; }));
  const Seen s = seen();
  const GdkRectangle screen = [] {
    GdkRectangle r;
    gdk_monitor_get_geometry(gdk_display_get_primary_monitor(gdk_display_get_default()), &r);
    return r;
  }();
  // 330 wide, or wider where the font needs more room for the whole label.
  EXPECT_GE(s.width, 330);
  EXPECT_EQ(s.height, 40);
  EXPECT_EQ(s.x, screen.x + screen.width / 2 - s.width / 2);
  EXPECT_EQ(s.y, 30 + 12);
  // Never managed: no task bar entry, no focus, on every workspace.
  EXPECT_TRUE(s.overrideRedirect);
}

TEST_F(GtkBannerTest, HidesEightSecondsAfterTheLastShow) {
  banner_->show();
  ASSERT_TRUE(pumpUntil([&] { return seen().viewable; }));
  timers_.advance(5s);
  banner_->show();
  settle();
  timers_.advance(7999ms);  // 12.999 s
  settle();
  EXPECT_TRUE(banner_->visible());
  EXPECT_TRUE(seen().viewable);
  timers_.advance(1ms);
  ASSERT_TRUE(pumpUntil([&] { return !seen().viewable; }));
  EXPECT_FALSE(banner_->visible());

  banner_->show();  // and it comes back for the next command
  EXPECT_TRUE(pumpUntil([&] { return seen().viewable; }));
}

// The agent acts only once the banner is up. While the main thread is busy (here it waits for
// the agent's thread), the banner cannot come up, and the agent hears so after the wait.
TEST_F(GtkBannerTest, TheAgentHearsWhetherTheBannerCameUp) {
  GtkBanner busy(queue_, timers_.schedule(), 200ms);
  bool shown = true;
  std::thread([&] { shown = busy.showAndWait(); }).join();
  EXPECT_FALSE(shown);
  settle();  // the show comes late, and harms nothing

  GtkBanner patient(queue_, timers_.schedule(), 30s);
  std::atomic<int> answer = -1;
  std::thread agent([&] { answer = patient.showAndWait() ? 1 : 0; });
  const bool answered = pumpUntil([&] { return answer != -1; }, 30s);
  agent.join();
  ASSERT_TRUE(answered);
  EXPECT_EQ(answer, 1);
  EXPECT_TRUE(patient.visible());
}

// The banner stays above the other windows while it shows: a window that comes forward after
// it came up does not cover it in a screenshot. Here an application the agent brought forward,
// raised by openbox, then a window that goes on top of everything, as another program's popup
// does, or an application raised by a window manager that raises above everything.
TEST_F(GtkBannerTest, StaysAboveWindowsRaisedAfterIt) {
  testing::TestWindow blocks({"--blocks"});
  ASSERT_TRUE(pumpUntil([&] { return activeWindow() != None; }));
  const Window window = activeWindow();
  banner_->show();
  ASSERT_TRUE(pumpUntil([&] { return seen().viewable; }));
  settle();
  const Seen banner = seen();
  // What a screenshot shows where the banner is: the banner's own dark background, at its
  // corners (clear of the dot, the label and the button), not a colour of another window.
  const auto bannerOnTop = [&] {
    for (const auto& [dx, dy] : {std::pair{4, 4},
                                 {banner.width - 5, 4},
                                 {4, banner.height - 5},
                                 {banner.width - 5, banner.height - 5}}) {
      const unsigned long rgb = pixel(banner.x + dx, banner.y + dy);
      for (const int shift : {16, 8, 0}) {
        if (int((rgb >> shift) & 0xff) > 60) return false;
      }
    }
    return true;
  };

  // The application moves over the banner and comes forward as "open_app" brings it.
  XMoveResizeWindow(x_.get(), window, banner.x - 100, banner.y - 10, banner.width + 200, 200);
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = window;
  e.xclient.message_type = XInternAtom(x_.get(), "_NET_ACTIVE_WINDOW", False);
  e.xclient.format = 32;
  e.xclient.data.l[0] = 2;
  e.xclient.data.l[1] = CurrentTime;
  XSendEvent(x_.get(), DefaultRootWindow(x_.get()), False,
             SubstructureRedirectMask | SubstructureNotifyMask, &e);
  XSync(x_.get(), False);
  ASSERT_TRUE(pumpUntil([&] { return covers(window, banner); })) << "the window never moved";
  ASSERT_TRUE(pumpUntil([&] { return activeWindow() == window; }));
  EXPECT_TRUE(pumpUntil(bannerOnTop)) << "the application covers the banner";

  // A white window that nobody manages, mapped on top of everything over the banner.
  XSetWindowAttributes attributes{};
  attributes.override_redirect = True;
  attributes.background_pixel = WhitePixel(x_.get(), DefaultScreen(x_.get()));
  const Window popup =
      XCreateWindow(x_.get(), DefaultRootWindow(x_.get()), banner.x - 20, banner.y - 20,
                    banner.width + 40, banner.height + 40, 0, CopyFromParent, InputOutput,
                    CopyFromParent, CWOverrideRedirect | CWBackPixel, &attributes);
  XMapRaised(x_.get(), popup);
  XSync(x_.get(), False);
  EXPECT_TRUE(pumpUntil(bannerOnTop)) << "the window on top covers the banner";
  XDestroyWindow(x_.get(), popup);
  XSync(x_.get(), False);
}

// A person's click on Stop, through XTest: it stops, the banner goes, and the window that had
// the focus keeps it.
TEST_F(GtkBannerTest, AClickOnStopStopsAndHidesWhileTheFocusedWindowKeepsFocus) {
  testing::TestWindow focused;
  ASSERT_TRUE(pumpUntil([&] { return activeWindow() != None; }));
  const Window before = activeWindow();
  int stops = 0;
  banner_->onStop = [&] {
    EXPECT_TRUE(seen().viewable) << "onStop runs before the banner hides";
    ++stops;
  };
  banner_->show();
  ASSERT_TRUE(pumpUntil([&] { return seen().viewable; }));
  settle();
  const Seen s = seen();

  // The Stop button is 66 x 28, 12 pixels from the right edge, in the middle of the height.
  XTestFakeMotionEvent(x_.get(), -1, s.x + bannerStopX(s.width) + 33, s.y + 20, CurrentTime);
  XTestFakeButtonEvent(x_.get(), 1, True, CurrentTime);
  XTestFakeButtonEvent(x_.get(), 1, False, CurrentTime);
  XFlush(x_.get());
  ASSERT_TRUE(pumpUntil([&] { return stops > 0; })) << "the click never reached Stop";
  EXPECT_EQ(stops, 1);
  EXPECT_TRUE(pumpUntil([&] { return !seen().viewable; }));
  settle();
  EXPECT_EQ(activeWindow(), before);
  // The click went to the banner, not through it to the window below.
  EXPECT_EQ(focused.waitFor([](const std::string& l) { return l.rfind("press ", 0) == 0; }, 500ms),
            "");
}

}  // namespace
}  // namespace tolvin
