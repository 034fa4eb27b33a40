#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

typedef struct _GtkWidget GtkWidget;
typedef struct _GtkWindow GtkWindow;
typedef struct _WebKitWebView WebKitWebView;

namespace tolvin {

// Opens a URL with the desktop's default handler (browser, mail program...); returns at once.
void openWithDesktop(const std::string& url);

// What MainWindow reaches outside itself. Every member has a working default.
struct MainWindowHooks {
  // Runs once, when the web view exists and before anything loads: the page bridge, downloads
  // and page dialogs attach their scripts, message handlers and signal handlers here.
  std::function<void(WebKitWebView*)> attach;
  // Opens a URL with the desktop's default handler (browser, mail program...).
  std::function<void(const std::string& url)> openInDefaultHandler;
  // Runs work on the main thread after a delay.
  std::function<void(std::chrono::milliseconds, std::function<void()>)> after;
  // Runs after every app page finished, before the session probe, to tell the page about a
  // ready update. None: no such step.
  std::function<void()> announceUpdate;
  std::string version;  // for the user agent; "1.0" when empty
  // Website data; it and the folder above it are Tolvin's own, made the person's alone.
  // $XDG_DATA_HOME/<appId>/web when empty.
  std::filesystem::path dataFolder;
  // The saved frame; its folder is Tolvin's own. $XDG_STATE_HOME/<appId>/TolvinMain.frame when
  // empty.
  std::filesystem::path frameFile;
};

// The window hosting the service's web app: one window, one web view, created once and hidden
// or minimised (never destroyed) when closed. Main thread only.
class MainWindow {
 public:
  // A main-resource load that has not been answered by then shows the offline page.
  static constexpr std::chrono::milliseconds kLoadTimeout{60'000};
  static constexpr std::chrono::milliseconds kSnapshotDelay{2'000};
  // Moves and resizes are saved once the window has been still for this long.
  static constexpr std::chrono::milliseconds kFrameSaveDelay{500};

  // Sets up what the engine reads from the environment; call first thing in main(), before
  // any thread starts.
  static void prepareProcess();

  // Builds the window and web view and starts loading `base`; does not show the window.
  explicit MainWindow(std::string base, MainWindowHooks hooks = {});
  ~MainWindow();
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

  const std::string& base() const { return base_; }
  WebKitWebView* web() const { return web_; }
  GtkWindow* window() const;
  const std::optional<std::string>& lastTolvin() const { return lastTolvin_; }

  // Brings the window to the front, focused.
  void show();
  // Shows the window minimised, without taking the focus; a window on screen stays as it is.
  void showMinimised();
  // Whether the window is on screen (minimised counts), not hidden.
  bool isShown() const;
  // What closing does: hide the window (the tray brings it back), or minimise it where nothing
  // else could bring it back (no tray).
  void setCloseMinimises(bool minimises) { closeMinimises_ = minimises; }
  // Loads `path` ("/settings") of the service, then does what show() does.
  void open(const std::string& path);

  // Puts `menuBar` above the web view; the window owns it from then on.
  void setMenuBar(GtkWidget* menuBar);

  // The page's own commands. Back and forward without history do nothing.
  void reload();
  void goBack();
  void goForward();
  // The page zoom: back to 1.0, or one step in or out within its bounds (web/page_zoom.h).
  void zoomReset();
  void zoomIn();
  void zoomOut();

  // After each app page: the signed-in user's id, or none when nobody is signed in.
  void setOnSession(std::function<void(const std::optional<std::string>&)> callback) {
    onSession_ = std::move(callback);
  }
  // Asks the service, from inside the page shown, for a device token for this computer.
  // `done` runs once, later, with the token or none. Only an app page is asked: on any other
  // page `done` gets none.
  void pairDevice(const std::string& name, const std::string& platform,
                  std::function<void(const std::optional<std::string>&)> done);
  // Asks the page who is signed in and reports it through onSession; nothing is reported when
  // the request fails. `settled` runs after that, in every case.
  void probeSession(std::function<void()> settled = {});

 private:
  struct Signals;
  friend struct Signals;

  void load(const std::string& url);
  void afterFinish();
  void showOffline(const std::string& errorText);
  void takeSnapshot(const std::string& path);
  void restoreFrame();
  void scheduleFrameSave();
  void saveFrame();

  const std::string base_;
  MainWindowHooks hooks_;
  GtkWidget* window_ = nullptr;   // owned: destroyed with this object
  GtkWidget* content_ = nullptr;  // a child of window_: the menu bar, if any, and the web view
  WebKitWebView* web_ = nullptr;  // a child of window_
  std::optional<std::string> lastTolvin_;
  std::function<void(const std::optional<std::string>&)> onSession_ = [](const auto&) {};
  // Answers that arrive after this object is gone find this expired.
  std::shared_ptr<MainWindow*> self_;
  std::uint64_t loadSerial_ = 0;  // counts main-resource loads, for the time-out
  bool committed_ = false;
  bool timedOut_ = false;
  bool failed_ = false;  // the load failed; the engine's "finished" that follows is not a page
  std::uint64_t frameSerial_ = 0;  // counts moves and resizes, for the delayed save
  bool closeMinimises_ = false;
};

}  // namespace tolvin
