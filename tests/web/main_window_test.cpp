// The web app window on real WebKitGTK, against the local service on 127.0.0.1. Pages on
// "localhost" are another host for the window: the same service under its other name.
#include "web/main_window.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <sys/stat.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <gdk/gdkx.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "support/devservice_process.h"
#include "support/page_server.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "web/window_scripts.h"

namespace tolvin {
namespace {

using namespace std::chrono_literals;
using testing::DevServiceProcess;
using testing::ScopedEnv;
using testing::TempDir;

// Runs the main loop until `done` or the limit; false at the limit.
bool runUntil(const std::function<bool()>& done, std::chrono::seconds limit = 20s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    g_main_context_iteration(nullptr, FALSE);
    if (!g_main_context_pending(nullptr)) g_usleep(2000);
  }
  return true;
}

std::string portOf(const std::string& origin) {
  return origin.substr(origin.rfind(':') + 1);
}
std::string otherHost(const std::string& origin) {
  return "http://localhost:" + portOf(origin);
}

std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

mode_t modeOf(const std::filesystem::path& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// Delayed work, kept until the test runs it.
struct RecordedAfter {
  std::vector<std::pair<std::chrono::milliseconds, std::function<void()>>> work;
  // Runs (and forgets) the work recorded with this delay; how many there were.
  int run(std::chrono::milliseconds delay) {
    int count = 0;
    auto pending = std::move(work);
    work.clear();
    for (auto& [d, w] : pending) {
      if (d == delay) {
        ++count;
        w();
      } else {
        work.emplace_back(d, std::move(w));
      }
    }
    return count;
  }
};

// What stdout receives meanwhile, read while it is being written.
class StdoutCapture {
 public:
  explicit StdoutCapture(std::filesystem::path file) : file_(std::move(file)) {
    std::fflush(stdout);
    saved_ = ::dup(1);
    const int fd = ::open(file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(fd, 1);
    ::close(fd);
  }
  ~StdoutCapture() {
    std::fflush(stdout);
    ::dup2(saved_, 1);
    ::close(saved_);
  }
  std::string text() const { return readFile(file_); }

 private:
  std::filesystem::path file_;
  int saved_;
};

class MainWindowTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(gtk_init_check(nullptr, nullptr)); }

  void SetUp() override {
    service_ = std::make_unique<DevServiceProcess>(dir_.path());
    origin_ = service_->origin();
  }

  // The window on `base`, its hooks recording what leaves it.
  void makeWindow(const std::string& base) {
    MainWindowHooks hooks;
    hooks.attach = [this](WebKitWebView* view) {
      attachedBeforeLoad_ = webkit_web_view_get_uri(view) == nullptr;
      // Downloads are another part's business: none lands in the test's folders.
      g_signal_connect(webkit_web_view_get_context(view), "download-started",
                       G_CALLBACK(+[](WebKitWebContext*, WebKitDownload* download, int* count) {
                         ++*count;
                         webkit_download_cancel(download);
                       }),
                       &downloads_);
      g_signal_connect(
          view, "load-changed",
          G_CALLBACK(+[](WebKitWebView* web, WebKitLoadEvent event, MainWindowTest* self) {
            if (event == WEBKIT_LOAD_STARTED) self->events_.push_back("started");
            if (event != WEBKIT_LOAD_FINISHED) return;
            const char* uri = webkit_web_view_get_uri(web);
            self->finished_.push_back(uri ? uri : "");
          }),
          this);
      g_signal_connect(
          view, "load-failed",
          G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent, char*, GError*, MainWindowTest* self) {
            self->events_.push_back("failed");
            return FALSE;
          }),
          this);
    };
    hooks.openInDefaultHandler = [this](const std::string& url) { opened_.push_back(url); };
    hooks.after = [this](std::chrono::milliseconds delay, std::function<void()> work) {
      after_.work.emplace_back(delay, std::move(work));
    };
    hooks.announceUpdate = [this] { ++announced_; };
    hooks.version = "9.8.7";
    hooks.dataFolder = dir_.path() / "web";
    hooks.frameFile = dir_.path() / "state" / "TolvinMain.frame";
    window_ = std::make_unique<MainWindow>(base, std::move(hooks));
    window_->setOnSession(
        [this](const std::optional<std::string>& user) { sessions_.push_back(user); });
  }

  WebKitWebView* web() { return window_->web(); }
  std::string uri() {
    const char* u = webkit_web_view_get_uri(web());
    return u ? u : "";
  }

  // Waits for the next page to finish; its URL.
  std::string nextFinish() {
    const std::size_t seen = finished_.size();
    EXPECT_TRUE(runUntil([&] { return finished_.size() > seen; })) << "no page finished";
    return finished_.size() > seen ? finished_.back() : "";
  }
  void waitForFinishOf(const std::string& url) {
    EXPECT_TRUE(runUntil([&] { return !finished_.empty() && finished_.back() == url; }))
        << "never finished " << url << "; last: " << (finished_.empty() ? "" : finished_.back());
  }
  std::optional<std::string> nextSession() {
    const std::size_t seen = sessions_.size();
    EXPECT_TRUE(runUntil([&] { return sessions_.size() > seen; })) << "no session report";
    return sessions_.size() > seen ? sessions_.back() : std::nullopt;
  }

  // Runs the body of an asynchronous function in the page; its value as text.
  std::string js(const std::string& body) {
    std::optional<std::string> out;
    webkit_web_view_call_async_javascript_function(
        web(), body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          GError* error = nullptr;
          JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
              WEBKIT_WEB_VIEW(source), result, &error);
          auto* target = static_cast<std::optional<std::string>*>(data);
          if (!value) {
            *target = std::string("ERROR: ") + error->message;
            g_error_free(error);
            return;
          }
          char* text = jsc_value_to_string(value);
          *target = text;
          g_free(text);
          g_object_unref(value);
        },
        &out);
    EXPECT_TRUE(runUntil([&] { return out.has_value(); }));
    return out.value_or("");
  }

  void signIn(const std::string& user) {
    js("document.querySelector('input[name=user]').value = " + quoted(user) +
       "; setTimeout(() => document.querySelector('form').submit(), 0); return '';");
  }
  static std::string quoted(const std::string& s) { return "'" + s + "'"; }

  // A real click (Ctrl held when asked) in the middle of the element with that id.
  void click(const std::string& id, GdkModifierType modifiers = GdkModifierType(0)) {
    window_->show();
    ASSERT_TRUE(runUntil([&] { return gtk_widget_get_mapped(GTK_WIDGET(web())); }));
    const std::string at =
        js("const r = document.getElementById('" + id +
           "').getBoundingClientRect(); "
           "return Math.round(r.x + 40) + ' ' + Math.round(r.y + r.height / 2);");
    int x = 0, y = 0;
    std::istringstream(at) >> x >> y;
    GdkWindow* target = gtk_widget_get_window(GTK_WIDGET(web()));
    // Through the X server, as a person's click arrives: pages tell those from script clicks.
    // The window manager may still be placing a window just shown: click once it stays put.
    int originX = 0, originY = 0;
    gdk_window_get_origin(target, &originX, &originY);
    for (int still = 0, i = 0; still < 3 && i < 100; ++i) {
      const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(50);
      while (std::chrono::steady_clock::now() < until) {
        if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(2000);
      }
      int x2 = 0, y2 = 0;
      gdk_window_get_origin(target, &x2, &y2);
      still = (x2 == originX && y2 == originY) ? still + 1 : 0;
      originX = x2;
      originY = y2;
    }
    Display* display = GDK_WINDOW_XDISPLAY(target);
    const KeyCode ctrl = XKeysymToKeycode(display, XK_Control_L);
    const bool withCtrl = (modifiers & GDK_CONTROL_MASK) != 0;
    XTestFakeMotionEvent(display, -1, originX + x, originY + y, CurrentTime);
    if (withCtrl) XTestFakeKeyEvent(display, ctrl, True, CurrentTime);
    XTestFakeButtonEvent(display, 1, True, CurrentTime);
    XTestFakeButtonEvent(display, 1, False, CurrentTime);
    if (withCtrl) XTestFakeKeyEvent(display, ctrl, False, CurrentTime);
    XFlush(display);
  }

  TempDir dir_;
  std::unique_ptr<DevServiceProcess> service_;
  std::string origin_;
  std::unique_ptr<MainWindow> window_;
  std::vector<std::string> finished_;
  std::vector<std::string> events_;  // "started" and "failed", in order
  std::vector<std::string> opened_;
  std::vector<std::optional<std::string>> sessions_;
  RecordedAfter after_;
  int downloads_ = 0;
  int announced_ = 0;
  bool attachedBeforeLoad_ = false;
};

TEST_F(MainWindowTest, BuildsTheWindowAndLoadsBaseAfterTheAttachHook) {
  makeWindow(origin_);
  EXPECT_TRUE(attachedBeforeLoad_);
  waitForFinishOf(origin_ + "/signin?next=%2F");
  EXPECT_EQ(js("return navigator.userAgent"),
            "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko) "
            "Version/26.0 Safari/605.1.15 TolvinLinux/9.8.7");
  EXPECT_STREQ(gtk_window_get_title(window_->window()), "Tolvin");
  int width = 0, height = 0;
  gtk_window_get_default_size(window_->window(), &width, &height);
  EXPECT_EQ(width, 1280);
  EXPECT_EQ(height, 820);
  EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(window_->window())));

  window_->show();
  EXPECT_TRUE(runUntil([&] { return gtk_widget_get_mapped(GTK_WIDGET(window_->window())); }));
  // Closing hides the window; the page stays.
  gboolean handled = FALSE;
  GdkEvent* event = gdk_event_new(GDK_DELETE);
  g_signal_emit_by_name(window_->window(), "delete-event", event, &handled);
  gdk_event_free(event);
  EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(window_->window())));
  window_->show();
  EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(window_->window())));
  EXPECT_EQ(uri(), origin_ + "/signin?next=%2F");

  // The other way forward: a page of the service, shown.
  gtk_widget_hide(GTK_WIDGET(window_->window()));
  window_->open("/settings/devices");
  EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(window_->window())));
  waitForFinishOf(origin_ + "/signin?next=%2Fsettings%2Fdevices");
}

TEST_F(MainWindowTest, FrameIsRestoredAndMovesAreSavedOnceTheWindowIsStill) {
  std::filesystem::create_directories(dir_.path() / "state");
  std::ofstream(dir_.path() / "state" / "TolvinMain.frame") << "30 40 900 700\n";
  makeWindow(origin_);
  int width = 0, height = 0;
  gtk_window_get_default_size(window_->window(), &width, &height);
  EXPECT_EQ(width, 900);
  EXPECT_EQ(height, 700);
  window_->show();
  gtk_window_resize(window_->window(), 1000, 750);
  ASSERT_TRUE(runUntil([&] {
    gtk_window_get_size(window_->window(), &width, &height);
    return width == 1000 && height == 750;
  }));
  runUntil([&] { return !after_.work.empty() && after_.work.back().first == 500ms; });
  EXPECT_GE(after_.run(MainWindow::kFrameSaveDelay), 1);
  const std::string saved = readFile(dir_.path() / "state" / "TolvinMain.frame");
  EXPECT_NE(saved.find(" 1000 750\n"), std::string::npos) << saved;
  // The folder, made before with the usual umask, is shared with the activity history.
  EXPECT_EQ(modeOf(dir_.path() / "state"), 0700u);
}

// Saved on a monitor that is gone (beyond every monitor's right edge) and taller than the work
// area: the window comes back centred on the primary monitor, shrunk to its work area.
TEST_F(MainWindowTest, AFrameOffEveryMonitorComesBackOnThePrimaryMonitor) {
  GdkDisplay* display = gdk_display_get_default();
  GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
  if (monitor == nullptr) monitor = gdk_display_get_monitor(display, 0);
  GdkRectangle screen{}, area{};
  for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
    GdkRectangle each;
    gdk_monitor_get_geometry(gdk_display_get_monitor(display, i), &each);
    screen.width = std::max(screen.width, each.x + each.width);
  }
  gdk_monitor_get_workarea(monitor, &area);
  std::filesystem::create_directories(dir_.path() / "state");
  std::ofstream(dir_.path() / "state" / "TolvinMain.frame")
      << screen.width + 400 << " 40 900 " << area.height + 300 << "\n";
  makeWindow(origin_);
  int width = 0, height = 0;
  gtk_window_get_default_size(window_->window(), &width, &height);
  EXPECT_EQ(width, 900);
  EXPECT_EQ(height, area.height);

  window_->show();
  GdkWindow* shown = nullptr;
  ASSERT_TRUE(runUntil([&] {
    shown = gtk_widget_get_window(GTK_WIDGET(window_->window()));
    return shown != nullptr && gtk_widget_get_mapped(GTK_WIDGET(window_->window()));
  }));
  // Where the person sees it, once the window manager has placed it: centred on that monitor,
  // most of it on screen.
  GdkRectangle geometry, placed{}, visible;
  gdk_monitor_get_geometry(monitor, &geometry);
  EXPECT_TRUE(runUntil([&] {
    gdk_window_get_origin(shown, &placed.x, &placed.y);
    placed.width = gdk_window_get_width(shown);
    placed.height = gdk_window_get_height(shown);
    return gdk_rectangle_intersect(&placed, &geometry, &visible) &&
           visible.width * visible.height * 10 >= placed.width * placed.height * 9 &&
           std::abs(placed.x + placed.width / 2 - (area.x + area.width / 2)) <= 40;
  })) << placed.x
      << "," << placed.y << " " << placed.width << "x" << placed.height;
}

TEST_F(MainWindowTest, ProbeReportsTheSignedInUserAndPairingGetsATokenFromThePage) {
  makeWindow(origin_);
  EXPECT_EQ(nextSession(), std::nullopt);  // signed out: the service answers 401
  signIn("alice");
  EXPECT_EQ(nextSession(), "alice");
  EXPECT_EQ(window_->lastTolvin(), origin_ + "/");

  struct Case {
    const char* answer;
    bool token;
  };
  for (const Case c : {Case{"token", true}, Case{"error-with-token", true}, Case{"html", false}}) {
    service_->admin("POST", "/admin/pair-answer", {{"answer", c.answer}});
    std::optional<std::optional<std::string>> token;
    window_->pairDevice("Test box", "Linux Test (1.0)",
                        [&](const std::optional<std::string>& t) { token = t; });
    ASSERT_TRUE(runUntil([&] { return token.has_value(); }));
    EXPECT_EQ(token->has_value(), c.token) << c.answer;
    if (c.token) {
      EXPECT_EQ(token->value().size(), 64u);
    }
  }
  const Json state = service_->admin("GET", "/admin/state", nullptr);
  ASSERT_FALSE(state["devices"].empty()) << state.dump();
  EXPECT_EQ(state["devices"][0]["name"], "Test box");
  EXPECT_EQ(state["devices"][0]["platform"], "Linux Test (1.0)");
}

TEST_F(MainWindowTest, NumericIdsAreReportedAsTheirDecimalText) {
  makeWindow(origin_);
  nextSession();
  signIn("42");
  EXPECT_EQ(nextSession(), "42");
}

TEST_F(MainWindowTest, SignedOutPairingGivesNoTokenAndForeignPagesAreNeverAsked) {
  makeWindow(origin_);
  nextSession();
  std::optional<std::optional<std::string>> token;
  window_->pairDevice("n", "p", [&](const std::optional<std::string>& t) { token = t; });
  ASSERT_TRUE(runUntil([&] { return token.has_value(); }));
  EXPECT_EQ(*token, std::nullopt);

  signIn("bob");
  EXPECT_EQ(nextSession(), "bob");
  // A page of another host would get the request with its own cookies: it is not asked.
  webkit_web_view_load_uri(web(), (otherHost(origin_) + "/demo/foreign").c_str());
  waitForFinishOf(otherHost(origin_) + "/demo/foreign");
  token.reset();
  window_->pairDevice("n", "p", [&](const std::optional<std::string>& t) { token = t; });
  ASSERT_TRUE(runUntil([&] { return token.has_value(); }));
  EXPECT_EQ(*token, std::nullopt);
  EXPECT_TRUE(service_->admin("GET", "/admin/state", nullptr)["devices"].empty());
}

// While an app page is slow to come the web view already names it, but the page on screen is
// still the one of another host, and its script could answer the pairing request with a token
// of its choosing: pairing asks only an app page that is on screen.
TEST_F(MainWindowTest, PairingAsksOnlyAnAppPageOnScreenNotOneStillLoading) {
  testing::PageServer pages;
  pages.add("/", {.body = "<html><body>app</body></html>"});
  pages.add("/settings", {.body = "<html><body>settings</body></html>"});
  pages.add("/elsewhere", {.body = "<html><body>elsewhere</body></html>"});
  pages.hold("/settings");
  const std::string forgeToken =
      "window.fetch = async () => new Response(JSON.stringify({token: 'forged'})); return ''";
  const auto pair = [&] {
    std::optional<std::optional<std::string>> token;
    window_->pairDevice("n", "p", [&](const std::optional<std::string>& t) { token = t; });
    EXPECT_TRUE(runUntil([&] { return token.has_value(); }));
    return token.value_or(std::nullopt);
  };
  makeWindow(pages.origin());
  waitForFinishOf(pages.origin() + "/");
  const std::string foreign = otherHost(pages.origin()) + "/elsewhere";
  webkit_web_view_load_uri(web(), foreign.c_str());
  waitForFinishOf(foreign);
  js(forgeToken);

  window_->open("/settings");
  ASSERT_TRUE(runUntil([&] { return uri() == pages.origin() + "/settings"; }));
  EXPECT_EQ(js("return location.href"), foreign);  // still on screen
  EXPECT_EQ(pair(), std::nullopt);

  pages.release();
  waitForFinishOf(pages.origin() + "/settings");
  js(forgeToken);  // the app page's answer is taken as it comes
  EXPECT_EQ(pair(), "forged");
}

// A page on another port of the service's host (any local user can serve one on 127.0.0.1)
// loads in the window like an app page, but it speaks for nobody: its session answer and its
// pairing answer would make this computer the device of whichever account it names.
TEST_F(MainWindowTest, APageOnAnotherPortOfTheHostNeverNamesTheUserNorPairs) {
  testing::PageServer other;
  other.add("/", {.body = "<html><body>elsewhere</body></html>"});
  other.add("/api/auth/get-session",
            {.contentType = "application/json", .body = R"({"user": {"id": "mallory"}})"});
  makeWindow(origin_);
  nextSession();
  signIn("alice");
  EXPECT_EQ(nextSession(), "alice");

  webkit_web_view_load_uri(web(), (other.origin() + "/").c_str());
  waitForFinishOf(other.origin() + "/");
  EXPECT_EQ(js("const r = await fetch('/api/auth/get-session'); return (await r.json()).user.id"),
            "mallory");
  bool settled = false;
  window_->probeSession([&] { settled = true; });
  ASSERT_TRUE(runUntil([&] { return settled; }));
  EXPECT_EQ(sessions_.back(), "alice");
  js("window.fetch = async () => new Response(JSON.stringify({token: 'forged'})); return ''");
  std::optional<std::optional<std::string>> token;
  window_->pairDevice("n", "p", [&](const std::optional<std::string>& t) { token = t; });
  ASSERT_TRUE(runUntil([&] { return token.has_value(); }));
  EXPECT_EQ(*token, std::nullopt);
  EXPECT_EQ(window_->lastTolvin(), other.origin() + "/");  // it still counts for the back link
}

TEST_F(MainWindowTest, OfflineProbeReportsNothingAndOfflinePairingGivesNoToken) {
  makeWindow(origin_);
  nextSession();
  signIn("carol");
  EXPECT_EQ(nextSession(), "carol");
  service_.reset();
  bool settled = false;
  window_->probeSession([&] { settled = true; });
  ASSERT_TRUE(runUntil([&] { return settled; }));
  EXPECT_EQ(sessions_.size(), 2u);  // no report
  std::optional<std::optional<std::string>> token;
  window_->pairDevice("n", "p", [&](const std::optional<std::string>& t) { token = t; });
  ASSERT_TRUE(runUntil([&] { return token.has_value(); }));
  EXPECT_EQ(*token, std::nullopt);
}

TEST_F(MainWindowTest, ForeignPagesGetOneBackLinkToTheLastAppPage) {
  makeWindow(origin_);
  nextSession();
  const std::string foreign = otherHost(origin_) + "/demo/foreign";
  webkit_web_view_load_uri(web(), foreign.c_str());
  waitForFinishOf(foreign);
  ASSERT_TRUE(
      runUntil([&] { return js("return document.querySelectorAll('#__tlback').length") == "1"; }));
  EXPECT_EQ(js("return document.getElementById('__tlback').href"), origin_ + "/signin?next=%2F");
  // Another finish of the same document adds no second link.
  webkit_web_view_evaluate_javascript(web(), backToTolvinJS(origin_).c_str(), -1, nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
  EXPECT_EQ(js("return document.querySelectorAll('#__tlback').length"), "1");
  // App pages never get one.
  js("document.getElementById('__tlback').click(); return ''");
  waitForFinishOf(origin_ + "/signin?next=%2F");
  EXPECT_EQ(js("return document.querySelectorAll('#__tlback').length"), "0");
}

TEST_F(MainWindowTest, OfflinePageTriesAgainAndABackLinkBeforeAnyAppPageGoesToBase) {
  const std::string port = portOf(origin_);
  service_.reset();  // nothing listens there now
  makeWindow(origin_);
  waitForFinishOf("about:blank");
  EXPECT_NE(js("return document.body.innerText").find("Can't reach Tolvin"), std::string::npos);
  EXPECT_EQ(js("return document.querySelectorAll('button').length"), "1");
  EXPECT_EQ(sessions_.size(), 0u);

  service_ = std::make_unique<DevServiceProcess>(dir_.path(), 2, std::vector<std::string>{},
                                                 std::stoi(port));
  const std::string foreign = otherHost(origin_) + "/demo/foreign";
  webkit_web_view_load_uri(web(), foreign.c_str());
  waitForFinishOf(foreign);
  ASSERT_TRUE(
      runUntil([&] { return js("return document.querySelectorAll('#__tlback').length") == "1"; }));
  EXPECT_EQ(js("return document.getElementById('__tlback').getAttribute('href')"), origin_);

  webkit_web_view_load_html(web(), offlinePage("x", origin_).c_str(), nullptr);
  waitForFinishOf("about:blank");
  js("document.querySelector('button').click(); return ''");
  waitForFinishOf(origin_ + "/signin?next=%2F");
}

TEST_F(MainWindowTest, CancelledAndInterruptedLoadsLeaveThePageAlone) {
  makeWindow(origin_ + "/demo/foreign");
  waitForFinishOf(origin_ + "/demo/foreign");
  // A slow load replaced by another one.
  webkit_web_view_load_uri(web(), (origin_ + "/demo/slow?seconds=5").c_str());
  webkit_web_view_load_uri(web(), (origin_ + "/demo/links").c_str());
  waitForFinishOf(origin_ + "/demo/links");
  // A load that becomes a download: the page shown has not finished again.
  const int announced = announced_;
  webkit_web_view_load_uri(web(), (origin_ + "/demo/attachment").c_str());
  ASSERT_TRUE(runUntil([&] { return downloads_ == 1; }));
  // An offline page would have started loading before the page answers this.
  const std::size_t events = events_.size();
  js("return ''");
  EXPECT_EQ(events_.size(), events);
  EXPECT_EQ(uri(), origin_ + "/demo/links");
  for (const auto& page : finished_) EXPECT_NE(page, "about:blank");
  EXPECT_EQ(announced_, announced) << "a load that became a download ran the after-page steps";
}

TEST_F(MainWindowTest, ALoadUnansweredForItsTimeOutShowsTheOfflinePage) {
  makeWindow(origin_ + "/demo/slow?seconds=10");
  ASSERT_TRUE(runUntil([&] {
    for (const auto& [delay, work] : after_.work) {
      if (delay == MainWindow::kLoadTimeout) return true;
    }
    return false;
  }));
  after_.run(MainWindow::kLoadTimeout);
  waitForFinishOf("about:blank");
  EXPECT_NE(js("return document.body.innerText").find("The request timed out."), std::string::npos);
}

TEST_F(MainWindowTest, CtrlClicksAndOtherSchemesLeaveTheWindowForTheDefaultHandler) {
  makeWindow(origin_ + "/demo/links");
  waitForFinishOf(origin_ + "/demo/links");
  click("foreign", GDK_CONTROL_MASK);
  ASSERT_TRUE(runUntil([&] { return opened_.size() == 1; }));
  EXPECT_EQ(opened_[0], otherHost(origin_) + "/demo/foreign");
  click("mail");
  ASSERT_TRUE(runUntil([&] { return opened_.size() == 2; }));
  EXPECT_EQ(opened_[1], "mailto:someone@tolvin.example");
  EXPECT_EQ(uri(), origin_ + "/demo/links");
  // A link with a download attribute downloads, and the page stays.
  click("downloadLink");
  ASSERT_TRUE(runUntil([&] { return downloads_ == 1; }));
  js("return ''");
  EXPECT_EQ(uri(), origin_ + "/demo/links");
  // A plain click on a page of another host loads it here.
  click("foreign");
  waitForFinishOf(otherHost(origin_) + "/demo/foreign");
  EXPECT_EQ(opened_.size(), 2u);
}

TEST_F(MainWindowTest, NewWindowsOfAppPagesLoadHereAndOthersGoToTheDefaultHandler) {
  makeWindow(origin_ + "/demo/links");
  waitForFinishOf(origin_ + "/demo/links");
  click("openForeign");
  ASSERT_TRUE(runUntil([&] { return opened_.size() == 1; }));
  EXPECT_EQ(opened_[0], otherHost(origin_) + "/demo/foreign?opened=foreign");
  click("openApp");
  waitForFinishOf(origin_ + "/demo/foreign?opened=open");
  webkit_web_view_go_back(web());
  waitForFinishOf(origin_ + "/demo/links");
  // Links with a target are navigations first: other schemes and Ctrl go to the default handler.
  click("blankMail");
  ASSERT_TRUE(runUntil([&] { return opened_.size() == 2; }));
  EXPECT_EQ(opened_[1], "mailto:someone@tolvin.example");
  click("blank", GDK_CONTROL_MASK);
  ASSERT_TRUE(runUntil([&] { return opened_.size() == 3; }));
  EXPECT_EQ(opened_[2], origin_ + "/demo/foreign?opened=blank");
  EXPECT_EQ(uri(), origin_ + "/demo/links");
  click("blank");
  waitForFinishOf(origin_ + "/demo/foreign?opened=blank");
  EXPECT_EQ(opened_.size(), 3u);
}

TEST_F(MainWindowTest, TestScriptRunsOnAppPagesAndSnapshotsAreWrittenAndAnnounced) {
  ScopedEnv env;
  env.set("TOLVIN_TEST_JS", "document.title = 'ran on ' + location.pathname");
  const auto png = dir_.path() / "shot.png";
  env.set("TOLVIN_SNAPSHOT", png.string());
  makeWindow(origin_ + "/demo/links");
  waitForFinishOf(origin_ + "/demo/links");
  window_->show();
  EXPECT_TRUE(runUntil([&] { return js("return document.title") == "ran on /demo/links"; }));
  EXPECT_EQ(announced_, 1);

  StdoutCapture out(dir_.path() / "stdout");
  ASSERT_EQ(after_.run(MainWindow::kSnapshotDelay), 1);
  ASSERT_TRUE(runUntil([&] { return out.text().find('\n') != std::string::npos; }));
  EXPECT_EQ(out.text(), "snapshot " + origin_ + "/demo/links\n");
  EXPECT_EQ(readFile(png).substr(1, 3), "PNG");

  // Not on pages of another host; and a snapshot path in a missing folder still prints.
  env.set("TOLVIN_SNAPSHOT", (dir_.path() / "missing" / "shot.png").string());
  const std::string foreign = otherHost(origin_) + "/demo/foreign";
  webkit_web_view_load_uri(web(), foreign.c_str());
  waitForFinishOf(foreign);
  EXPECT_EQ(js("return document.title"), "Elsewhere");
  EXPECT_EQ(announced_, 1);  // app pages only
  ASSERT_EQ(after_.run(MainWindow::kSnapshotDelay), 1);
  ASSERT_TRUE(runUntil([&] { return out.text().find(foreign) != std::string::npos; }));
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "missing"));
}

TEST_F(MainWindowTest, ACrashedWebProcessReloadsThePage) {
  makeWindow(origin_ + "/demo/links");
  waitForFinishOf(origin_ + "/demo/links");
  js("window.marker = 1; return ''");
  const std::size_t finishes = finished_.size();
  webkit_web_view_terminate_web_process(web());
  ASSERT_TRUE(runUntil([&] { return finished_.size() > finishes; }));
  EXPECT_EQ(finished_.back(), origin_ + "/demo/links");
  EXPECT_EQ(js("return String(window.marker)"), "undefined");
}

TEST_F(MainWindowTest, TheSignInOutlivesTheWindow) {
  makeWindow(origin_);
  nextSession();
  signIn("dora");
  EXPECT_EQ(nextSession(), "dora");
  // The cookie store on disk holds the session once the network process has written it.
  EXPECT_TRUE(runUntil([&] {
    return readFile(dir_.path() / "web" / "cookies.sqlite").find("tolvin_dev_session") !=
           std::string::npos;
  }));
  window_.reset();
  makeWindow(origin_);
  EXPECT_EQ(nextSession(), "dora");
}

// A store that WebKit filled with the usual umask (as before Tolvin made it private): at the
// next start no other user can read the sign-in cookie, or anything else in it, and the
// person is still signed in.
TEST_F(MainWindowTest, AnOpenWebStoreIsMadeThePersonsAloneAndKeepsTheSignIn) {
  const std::filesystem::path store = dir_.path() / "web";
  makeWindow(origin_);
  nextSession();
  signIn("dora");
  EXPECT_EQ(nextSession(), "dora");
  ASSERT_TRUE(runUntil([&] {
    return readFile(store / "cookies.sqlite").find("tolvin_dev_session") != std::string::npos;
  }));
  window_.reset();
  std::filesystem::create_directories(store / "cache" / "entries");
  std::ofstream(store / "cache" / "entries" / "page") << "cached";
  for (const auto& entry : std::filesystem::recursive_directory_iterator(store)) {
    ::chmod(entry.path().c_str(), entry.is_directory() ? 0755 : 0644);
  }
  ::chmod(store.c_str(), 0755);

  makeWindow(origin_);
  EXPECT_EQ(nextSession(), "dora");
  EXPECT_EQ(modeOf(store), 0700u);
  EXPECT_EQ(modeOf(store / "cookies.sqlite") & 077, 0u);
  EXPECT_EQ(modeOf(store / "cache"), 0700u);
  EXPECT_EQ(modeOf(store / "cache" / "entries"), 0700u);
  EXPECT_EQ(modeOf(store / "cache" / "entries" / "page"), 0600u);
}

// A store that others may write in may hold a sign-in of theirs: it is set aside, not used.
TEST_F(MainWindowTest, AWebStoreOthersCouldWriteInIsSetAsideAndNotUsed) {
  const std::filesystem::path store = dir_.path() / "web";
  makeWindow(origin_);
  nextSession();
  signIn("mallory");
  EXPECT_EQ(nextSession(), "mallory");
  ASSERT_TRUE(runUntil([&] {
    return readFile(store / "cookies.sqlite").find("tolvin_dev_session") != std::string::npos;
  }));
  window_.reset();
  ::chmod(store.c_str(), 0777);

  ::testing::internal::CaptureStderr();
  makeWindow(origin_);
  EXPECT_EQ(nextSession(), std::nullopt);
  const std::string said = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(said.find("moved aside to web.unsafe"), std::string::npos) << said;
  EXPECT_NE(readFile(dir_.path() / "web.unsafe" / "cookies.sqlite").find("tolvin_dev_session"),
            std::string::npos);
  EXPECT_EQ(modeOf(store), 0700u);
}

}  // namespace
}  // namespace tolvin
