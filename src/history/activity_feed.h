#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "history/activity_store.h"
#include "history/activity_view.h"

namespace tolvin {

using OpenActivityStore = std::function<std::unique_ptr<ActivityStore>()>;

// What the Activity window is to show, as read from the store.
struct ActivityView {
  std::vector<ActivityRow> rows;
  bool searching = false;   // the rows are what a search found
  bool hasEntries = false;  // the history holds entries, whatever the search finds
  std::string problem;      // why the history could not be read (then there are no rows)
};

// The Activity window's reading of the store, on a thread of the window's own: its connection,
// the newest entries and what the search finds. Reading again after new entries came reads only
// those. Not thread-safe: one thread uses it (and its store) throughout.
class ActivityFeed {
 public:
  // `openStore` opens the connection, at the first read and again after one failed; the list
  // shows at most `shownLimit` entries, the newest.
  ActivityFeed(OpenActivityStore openStore, std::size_t shownLimit);

  // Everything read again, the search (blank for none) included.
  ActivityView reload(const std::string& search, std::chrono::system_clock::time_point now);
  // The newest entries read before with what `search` finds among all.
  ActivityView search(const std::string& search, std::chrono::system_clock::time_point now);
  // Entries added since the last read joined to those read then; none when nothing was added.
  // A history that lost the newest entry read (cleared, or replaced) is read again in full.
  std::optional<ActivityView> update(std::chrono::system_clock::time_point now);
  // Removes every entry; throws when it cannot, and what was read stays as it was.
  void clear();

 private:
  ActivityStore& store();
  ActivityView view(std::chrono::system_clock::time_point now) const;
  ActivityView read(const std::function<void()>& work, std::chrono::system_clock::time_point now);
  void readAll();
  void readFound();
  void addNewer();

  const OpenActivityStore openStore_;
  const std::size_t shownLimit_;
  std::unique_ptr<ActivityStore> store_;
  std::optional<std::int64_t> newest_;  // the store's newest id when it was last read
  std::vector<ActivityEntry> recent_;   // the newest entries, newest first
  bool moreRecent_ = false;             // older ones exist than those in recent_
  std::string search_;
  std::vector<ActivityEntry> found_;  // what search_ finds, newest first
  bool moreFound_ = false;
};

}  // namespace tolvin
