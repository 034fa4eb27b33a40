#include "web/main_window.h"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <utility>
#include <vector>

#include "core/error.h"
#include "core/fd.h"
#include "core/main_queue.h"
#include "core/private_folder.h"
#include "core/test_profile.h"
#include "core/xdg.h"
#include "platform/linux/gobject_ptr.h"
#include "web/committed_page.h"
#include "web/navigation_policy.h"
#include "web/page_load.h"
#include "web/page_zoom.h"
#include "web/web_process_display.h"
#include "web/window_frame.h"
#include "web/window_scripts.h"

namespace tolvin {

namespace {

// Whether the machine has a GPU render node (/dev/dri/renderD*) for WebKit to draw with.
bool hasGpu() {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", error)) {
    if (entry.path().filename().string().starts_with("renderD")) return true;
  }
  return false;
}

constexpr const char* kTimedOutText = "The request timed out.";

// The monitors of the default display, with their work areas.
std::vector<MonitorArea> connectedMonitors() {
  std::vector<MonitorArea> monitors;
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr) return monitors;
  GdkMonitor* primary = gdk_display_get_primary_monitor(display);
  const auto box = [](const GdkRectangle& r) { return PixelBox{r.x, r.y, r.width, r.height}; };
  for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
    GdkMonitor* monitor = gdk_display_get_monitor(display, i);
    GdkRectangle geometry, workArea;
    gdk_monitor_get_geometry(monitor, &geometry);
    gdk_monitor_get_workarea(monitor, &workArea);
    monitors.push_back({box(geometry), box(workArea), monitor == primary});
  }
  return monitors;
}

struct GErrorFree {
  void operator()(GError* error) const { g_error_free(error); }
};
using ErrorPtr = std::unique_ptr<GError, GErrorFree>;

std::optional<std::string> optionalText(const char* text) {
  return text ? std::optional<std::string>(text) : std::nullopt;
}

// The answer of an asynchronous script call: failed, or its value when it is a string.
ScriptAnswer finishScriptCall(GObject* source, GAsyncResult* result) {
  GError* raw = nullptr;
  JSCValue* value =
      webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &raw);
  const ErrorPtr error(raw);
  if (!value) return {.failed = true};
  const GObjectPtr<JSCValue> owned(value);
  if (!jsc_value_is_string(value)) return {};
  const GCharPtr text(jsc_value_to_string(value));
  return {.text = text ? text.get() : ""};
}

// State handed through an asynchronous call; deleted by its callback.
template <typename Done>
struct Pending {
  std::weak_ptr<MainWindow*> window;
  Done done;
};

void afterOnMainQueue(std::chrono::milliseconds delay, std::function<void()> work) {
  MainQueue::main().after(delay, std::move(work));
}

// Cookies (the sign-in among them), storage and cache, on disk so a signed-in person stays
// signed in, in a folder of the person's alone: `folder` and the one above it are Tolvin's own,
// and what WebKit made in them before, with the usual umask, is made private too. A folder
// that cannot be had so keeps nothing on disk: the sign-in then lasts until Tolvin quits.
GObjectPtr<WebKitWebsiteDataManager> websiteDataManager(const std::filesystem::path& folder) {
  try {
    const Fd store = makePrivateFolder(folder.parent_path().parent_path(),
                                       folder.parent_path().filename() / folder.filename());
    makeTreePrivate(store.get());
  } catch (const Error& e) {
    (void)writeAll(STDERR_FILENO, "tolvin: the web data folder cannot be made private (" +
                                      e.message() +
                                      "); the sign-in is kept only until Tolvin quits\n");
    return GObjectPtr<WebKitWebsiteDataManager>(webkit_website_data_manager_new_ephemeral());
  }
  const std::string data = folder.string();
  const std::string cache = (folder / "cache").string();
  GObjectPtr<WebKitWebsiteDataManager> manager(webkit_website_data_manager_new(
      "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr));
  webkit_cookie_manager_set_persistent_storage(
      webkit_website_data_manager_get_cookie_manager(manager.get()),
      (folder / "cookies.sqlite").c_str(), WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  return manager;
}

}  // namespace

void openWithDesktop(const std::string& url) {
  g_app_info_launch_default_for_uri_async(url.c_str(), nullptr, nullptr, nullptr, nullptr);
}

// The GObject signal handlers, with access to the window's insides.
struct MainWindow::Signals {
  static gboolean decidePolicy(WebKitWebView*, WebKitPolicyDecision* decision,
                               WebKitPolicyDecisionType type, MainWindow* self) {
    switch (type) {
      case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
        WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
            WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        const NavigationAction facts = navigationFacts(action);
        const NavigationVerdict verdict = decideNavigation(facts);
        if (verdict.openInDefaultHandler && facts.url)
          self->hooks_.openInDefaultHandler(*facts.url);
        apply(decision, verdict.decision);
        return TRUE;
      }
      case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION: {
        // A link with a target of its own is still a navigation first: a mailto: link or a
        // Ctrl-click goes to the default handler before any new window is considered.
        WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
            WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        const NavigationAction facts = navigationFacts(action);
        const NavigationVerdict verdict = decideNavigation(facts);
        if (verdict.openInDefaultHandler && facts.url) {
          self->hooks_.openInDefaultHandler(*facts.url);
        } else if (verdict.decision == PolicyDecision::kAllow) {
          newWindow(self, webkit_navigation_action_get_request(action));
        }
        webkit_policy_decision_ignore(decision);
        return TRUE;
      }
      case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
        auto* responseDecision = WEBKIT_RESPONSE_POLICY_DECISION(decision);
        WebKitURIResponse* response =
            webkit_response_policy_decision_get_response(responseDecision);
        SoupMessageHeaders* headers = webkit_uri_response_get_http_headers(response);
        const char* disposition =
            headers ? soup_message_headers_get_one(headers, "Content-Disposition") : nullptr;
        const ResponseFacts facts{
            .isHttp = headers != nullptr,
            .contentDisposition = disposition ? disposition : "",
            .canShowMimeType =
                webkit_response_policy_decision_is_mime_type_supported(responseDecision) != 0};
        apply(decision, decideResponse(facts));
        return TRUE;
      }
      default:
        return FALSE;
    }
  }

  static NavigationAction navigationFacts(WebKitNavigationAction* action) {
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    return {.url = optionalText(webkit_uri_request_get_uri(request)),
            .linkActivated = webkit_navigation_action_get_navigation_type(action) ==
                             WEBKIT_NAVIGATION_TYPE_LINK_CLICKED,
            .ctrlHeld = (webkit_navigation_action_get_modifiers(action) & GDK_CONTROL_MASK) != 0};
  }

  static void apply(WebKitPolicyDecision* decision, PolicyDecision verdict) {
    switch (verdict) {
      case PolicyDecision::kAllow:
        webkit_policy_decision_use(decision);
        break;
      case PolicyDecision::kCancel:
        webkit_policy_decision_ignore(decision);
        break;
      case PolicyDecision::kDownload:
        webkit_policy_decision_download(decision);
        break;
    }
  }

  static void newWindow(MainWindow* self, WebKitURIRequest* request) {
    const auto url = optionalText(webkit_uri_request_get_uri(request));
    switch (decideNewWindow(self->base_, url)) {
      case NewWindowVerdict::kNothing:
        break;
      case NewWindowVerdict::kLoadInWindow:
        webkit_web_view_load_request(self->web_, request);
        break;
      case NewWindowVerdict::kOpenInDefaultHandler:
        self->hooks_.openInDefaultHandler(*url);
        break;
    }
  }

  // window.open and links aimed at another window: never a second web view.
  static GtkWidget* create(WebKitWebView*, WebKitNavigationAction* action, MainWindow* self) {
    newWindow(self, webkit_navigation_action_get_request(action));
    return nullptr;
  }

  static void loadChanged(WebKitWebView*, WebKitLoadEvent event, MainWindow* self) {
    switch (event) {
      case WEBKIT_LOAD_STARTED: {
        const std::uint64_t serial = ++self->loadSerial_;
        self->committed_ = false;
        self->timedOut_ = false;
        self->failed_ = false;
        self->hooks_.after(kLoadTimeout, [weak = std::weak_ptr(self->self_), serial] {
          const auto alive = weak.lock();
          if (!alive) return;
          MainWindow* window = *alive;
          if (window->loadSerial_ != serial || window->committed_) return;
          window->timedOut_ = true;
          webkit_web_view_stop_loading(window->web_);
        });
        break;
      }
      case WEBKIT_LOAD_COMMITTED:
        self->committed_ = true;
        break;
      case WEBKIT_LOAD_FINISHED:
        self->committed_ = true;
        // The engine reports a failed load as finished too, right after the failure: only a
        // page that really finished gets the steps that follow one.
        if (std::exchange(self->failed_, false)) break;
        self->afterFinish();
        break;
      default:
        break;
    }
  }

  static gboolean loadFailed(WebKitWebView*, WebKitLoadEvent, gchar*, GError* error,
                             MainWindow* self) {
    self->committed_ = true;  // this load is over: its time-out has nothing left to stop
    self->failed_ = true;
    if (self->timedOut_) {
      self->timedOut_ = false;
      self->showOffline(kTimedOutText);
      return TRUE;
    }
    if (showsOfflinePage(g_quark_to_string(error->domain), error->code)) {
      self->showOffline(error->message);
    }
    // The engine's own error page never shows.
    return TRUE;
  }

  static void processTerminated(WebKitWebView* web, WebKitWebProcessTerminationReason,
                                MainWindow*) {
    webkit_web_view_reload(web);
  }

  // Closing hides or minimises: the same window, web view and page come back later.
  static gboolean deleteEvent(GtkWidget* widget, GdkEvent*, MainWindow* self) {
    self->saveFrame();
    if (self->closeMinimises_) {
      gtk_window_iconify(GTK_WINDOW(widget));
    } else {
      gtk_widget_hide(widget);
    }
    return TRUE;
  }

  static gboolean configureEvent(GtkWidget*, GdkEvent*, MainWindow* self) {
    self->scheduleFrameSave();
    return FALSE;
  }
};

MainWindow::MainWindow(std::string base, MainWindowHooks hooks)
    : base_(std::move(base)), hooks_(std::move(hooks)), self_(std::make_shared<MainWindow*>(this)) {
  if (!hooks_.attach) hooks_.attach = [](WebKitWebView*) {};
  if (!hooks_.openInDefaultHandler) hooks_.openInDefaultHandler = openWithDesktop;
  if (!hooks_.after) hooks_.after = afterOnMainQueue;
  if (hooks_.dataFolder.empty()) hooks_.dataFolder = xdgDataHome() / profileAppId() / "web";
  if (hooks_.frameFile.empty()) {
    hooks_.frameFile = xdgStateHome() / profileAppId() / "TolvinMain.frame";
  }

  const GObjectPtr<WebKitWebsiteDataManager> dataManager = websiteDataManager(hooks_.dataFolder);
  const GObjectPtr<WebKitWebContext> context(
      webkit_web_context_new_with_website_data_manager(dataManager.get()));
  // Pages of any host load here: their web processes run in bubblewrap's sandbox.
  webkit_web_context_set_sandbox_enabled(context.get(), TRUE);

  const GObjectPtr<WebKitSettings> settings(webkit_settings_new());
  webkit_settings_set_user_agent(settings.get(), webUserAgent(hooks_.version).c_str());
  webkit_settings_set_media_playback_requires_user_gesture(settings.get(), FALSE);
  webkit_settings_set_enable_fullscreen(settings.get(), TRUE);
  webkit_settings_set_enable_developer_extras(settings.get(), TRUE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings.get(), TRUE);
  // Camera and microphone requests reach the permission handler only with media streams on.
  webkit_settings_set_enable_media_stream(settings.get(), TRUE);
  // Without a GPU, compositing runs on a software GL and costs the web process about 90 MiB
  // for nothing.
  if (!hasGpu()) {
    webkit_settings_set_hardware_acceleration_policy(settings.get(),
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }

  const GObjectPtr<WebKitUserContentManager> content(webkit_user_content_manager_new());
  web_ =
      WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context.get(), "settings",
                                   settings.get(), "user-content-manager", content.get(), nullptr));
  followCommittedPage(web_);

  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window_), "Tolvin");
  GdkGeometry hints{};
  hints.min_width = kMainWindowMinWidth;
  hints.min_height = kMainWindowMinHeight;
  gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &hints, GDK_HINT_MIN_SIZE);
  content_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_box_pack_end(GTK_BOX(content_), GTK_WIDGET(web_), TRUE, TRUE, 0);
  gtk_container_add(GTK_CONTAINER(window_), content_);
  gtk_widget_show(GTK_WIDGET(web_));
  gtk_widget_show(content_);
  restoreFrame();

  g_signal_connect(window_, "delete-event", G_CALLBACK(Signals::deleteEvent), this);
  g_signal_connect(window_, "configure-event", G_CALLBACK(Signals::configureEvent), this);
  g_signal_connect(web_, "decide-policy", G_CALLBACK(Signals::decidePolicy), this);
  g_signal_connect(web_, "create", G_CALLBACK(Signals::create), this);
  g_signal_connect(web_, "load-changed", G_CALLBACK(Signals::loadChanged), this);
  g_signal_connect(web_, "load-failed", G_CALLBACK(Signals::loadFailed), this);
  g_signal_connect(web_, "web-process-terminated", G_CALLBACK(Signals::processTerminated), this);

  hooks_.attach(web_);
  load(base_);
}

void MainWindow::prepareProcess() {
  // Without a GPU, WebKit's renderer that shares GPU buffers with the web process only adds a
  // software GL to this process (about 6 MiB); the engine reads this before its first view.
  if (!hasGpu()) g_setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", FALSE);
  prepareWebProcessDisplay();
}

MainWindow::~MainWindow() {
  self_.reset();
  g_signal_handlers_disconnect_by_data(web_, this);
  g_signal_handlers_disconnect_by_data(window_, this);
  gtk_widget_destroy(window_);
}

GtkWindow* MainWindow::window() const {
  return GTK_WINDOW(window_);
}

void MainWindow::show() {
  gtk_widget_show(window_);
  // The X server's time, so that the window manager treats this as the person's own request.
  GdkWindow* gdkWindow = gtk_widget_get_window(window_);
  const guint32 now = gdkWindow && GDK_IS_X11_WINDOW(gdkWindow)
                          ? gdk_x11_get_server_time(gdkWindow)
                          : static_cast<guint32>(GDK_CURRENT_TIME);
  gtk_window_present_with_time(GTK_WINDOW(window_), now);
}

void MainWindow::showMinimised() {
  if (gtk_widget_get_visible(window_)) return;
  // Asked before it maps, the window manager maps it minimised at once.
  gtk_window_iconify(GTK_WINDOW(window_));
  gtk_window_set_focus_on_map(GTK_WINDOW(window_), FALSE);
  gtk_widget_show(window_);
  gtk_window_set_focus_on_map(GTK_WINDOW(window_), TRUE);
}

bool MainWindow::isShown() const {
  return gtk_widget_get_visible(window_);
}

void MainWindow::open(const std::string& path) {
  gchar* resolved = g_uri_resolve_relative(base_.c_str(), path.c_str(), G_URI_FLAGS_NONE, nullptr);
  if (resolved) {
    load(resolved);
    g_free(resolved);
  }
  show();
}

void MainWindow::setMenuBar(GtkWidget* menuBar) {
  gtk_box_pack_start(GTK_BOX(content_), menuBar, FALSE, FALSE, 0);
  gtk_widget_show_all(menuBar);
}

void MainWindow::reload() {
  webkit_web_view_reload(web_);
}

void MainWindow::goBack() {
  if (webkit_web_view_can_go_back(web_)) webkit_web_view_go_back(web_);
}

void MainWindow::goForward() {
  if (webkit_web_view_can_go_forward(web_)) webkit_web_view_go_forward(web_);
}

void MainWindow::zoomReset() {
  webkit_web_view_set_zoom_level(web_, kActualSize);
}

void MainWindow::zoomIn() {
  webkit_web_view_set_zoom_level(web_, zoomedIn(webkit_web_view_get_zoom_level(web_)));
}

void MainWindow::zoomOut() {
  webkit_web_view_set_zoom_level(web_, zoomedOut(webkit_web_view_get_zoom_level(web_)));
}

void MainWindow::load(const std::string& url) {
  webkit_web_view_load_uri(web_, url.c_str());
}

void MainWindow::afterFinish() {
  const char* snapshot = std::getenv("TOLVIN_SNAPSHOT");
  const char* testScript = std::getenv("TOLVIN_TEST_JS");
  const FinishedPage page{.url = optionalText(webkit_web_view_get_uri(web_)),
                          .snapshotRequested = snapshot != nullptr,
                          .updateReady = static_cast<bool>(hooks_.announceUpdate),
                          .testScriptGiven = testScript != nullptr};
  for (const FinishStep step : stepsAfterFinish(base_, page)) {
    switch (step) {
      case FinishStep::kScheduleSnapshot:
        hooks_.after(kSnapshotDelay, [weak = std::weak_ptr(self_), path = std::string(snapshot)] {
          if (const auto alive = weak.lock()) (*alive)->takeSnapshot(path);
        });
        break;
      case FinishStep::kRememberAppPage:
        lastTolvin_ = page.url;
        break;
      case FinishStep::kAnnounceUpdate:
        hooks_.announceUpdate();
        break;
      case FinishStep::kRunTestScript:
        webkit_web_view_evaluate_javascript(web_, testScript, -1, nullptr, nullptr, nullptr,
                                            nullptr, nullptr);
        break;
      case FinishStep::kProbeSession:
        probeSession();
        break;
      case FinishStep::kAddBackLink: {
        const std::string script = backToTolvinJS(lastTolvin_.value_or(base_));
        webkit_web_view_evaluate_javascript(web_, script.c_str(), -1, nullptr, nullptr, nullptr,
                                            nullptr, nullptr);
        break;
      }
    }
  }
}

void MainWindow::probeSession(std::function<void()> settled) {
  using Done = std::function<void()>;
  auto* pending = new Pending<Done>{self_, settled ? std::move(settled) : [] {}};
  webkit_web_view_call_async_javascript_function(
      web_, kSessionProbeScript, -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        const std::unique_ptr<Pending<Done>> pending(static_cast<Pending<Done>*>(data));
        const ScriptAnswer answer = finishScriptCall(source, result);
        const auto alive = pending->window.lock();
        if (!alive) return;
        // Only the app's own origin on screen speaks for the person's session.
        const bool own = isAppOrigin((*alive)->base_, committedPageUrl((*alive)->web_));
        if (const auto report = sessionReport(answer); report && own) {
          (*alive)->onSession_(*report);
        }
        pending->done();
      },
      pending);
}

void MainWindow::pairDevice(const std::string& name, const std::string& platform,
                            std::function<void(const std::optional<std::string>&)> done) {
  // The token is asked of the page's origin with its cookies: only the app's own origin asks,
  // and only once on screen (a page of another site stays live while an app page loads).
  if (!isAppOrigin(base_, committedPageUrl(web_))) {
    MainQueue::main().post([done = std::move(done)] { done(std::nullopt); });
    return;
  }
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE_VARDICT);
  // Text the system gave us may not be UTF-8 (a host name set by hand); a GVariant string must be.
  const auto text = [](const std::string& value) {
    const GCharPtr valid(g_utf8_make_valid(value.c_str(), -1));
    return g_variant_new_string(valid.get());
  };
  g_variant_builder_add(&builder, "{sv}", "name", text(name));
  g_variant_builder_add(&builder, "{sv}", "platform", text(platform));
  using Done = std::function<void(const std::optional<std::string>&)>;
  auto* pending = new Pending<Done>{self_, std::move(done)};
  webkit_web_view_call_async_javascript_function(
      web_, kPairingScript, -1, g_variant_builder_end(&builder), nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        const std::unique_ptr<Pending<Done>> pending(static_cast<Pending<Done>*>(data));
        const auto token = pairingToken(finishScriptCall(source, result));
        // The page on screen when the answer comes must still be the app's own: one that took
        // its place meanwhile may have answered.
        const auto alive = pending->window.lock();
        const bool own = alive && isAppOrigin((*alive)->base_, committedPageUrl((*alive)->web_));
        pending->done(own ? token : std::nullopt);
      },
      pending);
}

void MainWindow::showOffline(const std::string& errorText) {
  // No base URL: the page is "about:blank", not an app page, and can reach nothing but `base`.
  webkit_web_view_load_html(web_, offlinePage(errorText, base_).c_str(), nullptr);
}

void MainWindow::takeSnapshot(const std::string& path) {
  using Done = std::string;
  auto* pending = new Pending<Done>{self_, path};
  webkit_web_view_get_snapshot(
      web_, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        const std::unique_ptr<Pending<Done>> pending(static_cast<Pending<Done>*>(data));
        cairo_surface_t* surface =
            webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
        if (!surface) return;
        // A write that fails (a folder that does not exist) still prints the line.
        cairo_surface_write_to_png(surface, pending->done.c_str());
        cairo_surface_destroy(surface);
        const char* uri = webkit_web_view_get_uri(WEBKIT_WEB_VIEW(source));
        std::printf("snapshot %s\n", uri ? uri : "");
        std::fflush(stdout);
      },
      pending);
}

void MainWindow::restoreFrame() {
  // Read as the window is built, on the window's thread: a pipe or a device put in the file's
  // place must not hold it up, nor a huge file fill the memory.
  const std::optional<std::string> text =
      readRegularFile(hooks_.frameFile.c_str(), kWindowFrameFileLimit);
  const auto saved = text ? parseWindowFrame(*text) : std::nullopt;
  if (const auto frame = placeMainWindow(saved, connectedMonitors())) {
    gtk_window_set_default_size(GTK_WINDOW(window_), frame->width, frame->height);
    gtk_window_move(GTK_WINDOW(window_), frame->x, frame->y);
  } else {
    gtk_window_set_default_size(GTK_WINDOW(window_), kMainWindowWidth, kMainWindowHeight);
    gtk_window_set_position(GTK_WINDOW(window_), GTK_WIN_POS_CENTER);
  }
}

void MainWindow::scheduleFrameSave() {
  const std::uint64_t serial = ++frameSerial_;
  hooks_.after(kFrameSaveDelay, [weak = std::weak_ptr(self_), serial] {
    const auto alive = weak.lock();
    if (alive && (*alive)->frameSerial_ == serial) (*alive)->saveFrame();
  });
}

void MainWindow::saveFrame() {
  if (!gtk_widget_get_visible(window_)) return;
  WindowFrame frame;
  gtk_window_get_position(GTK_WINDOW(window_), &frame.x, &frame.y);
  gtk_window_get_size(GTK_WINDOW(window_), &frame.width, &frame.height);
  // Its folder is Tolvin's own, shared with the activity history: the person's alone.
  const std::filesystem::path folder = hooks_.frameFile.parent_path();
  try {
    makePrivateFolder(folder.parent_path(), folder.filename());
  } catch (const Error&) {
    return;  // no frame is saved; the window opens centred next time
  }
  std::error_code error;
  // Written aside and renamed over, so a crash never leaves half a frame.
  const auto temporary = hooks_.frameFile.string() + ".new";
  {
    std::ofstream out(temporary, std::ios::trunc);
    out << formatWindowFrame(frame);
    if (!out.flush()) return;
  }
  std::filesystem::rename(temporary, hooks_.frameFile, error);
}

}  // namespace tolvin
