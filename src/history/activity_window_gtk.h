#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>

#include "agent/banner_controller.h"
#include "history/activity_store.h"

namespace tolvin {

class Prefs;

// The "Activity" window: what the agents did, newest first, grouped by session of work, with a
// search field, "Clear History…" and the "Keep activity history" switch. While it is shown it
// looks once a second whether the store has a newer entry and, if so, reads the new ones. The
// store is read (and searched, and cleared) on a thread of the window's own; the list takes
// what was read a few rows a frame, so that the application goes on answering whatever the
// history holds. One per process, on the main thread; built on the first show() and kept
// (hidden when closed).
class ActivityWindow {
 public:
  using OpenStore = std::function<std::unique_ptr<ActivityStore>()>;
  using Clock = std::function<std::chrono::system_clock::time_point()>;

  // `openStore` opens the window's own connection to the store on its reading thread (at the
  // first show, and again after a read failed); `after` runs the update timer (the main
  // queue's by default); `now` tells which day is today for the session headings; the list
  // shows at most `shownLimit` entries, the newest.
  ActivityWindow(OpenStore openStore, Prefs& prefs, ScheduleAfter after = nullptr,
                 Clock now = std::chrono::system_clock::now, std::size_t shownLimit = kShownLimit);
  ~ActivityWindow();
  ActivityWindow(const ActivityWindow&) = delete;
  ActivityWindow& operator=(const ActivityWindow&) = delete;

  // Builds on first use, reads the store and presents the window; starts the update timer.
  void show();
  bool isVisible() const;
  // For tests: the GtkWindow, null before the first show.
  void* window() const;

  // The most entries the list shows; a search finds older ones too.
  static constexpr std::size_t kShownLimit = 1000;
  // How often a shown window looks for new entries.
  static constexpr std::chrono::milliseconds kUpdateInterval{1000};

 private:
  class Surface;
  std::unique_ptr<Surface> surface_;
};

}  // namespace tolvin
