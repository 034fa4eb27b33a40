#include "history/activity_feed.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "core/text.h"

namespace tolvin {
namespace {

// The store's order: newest first by time, the later added first among entries of one time.
bool newerFirst(const ActivityEntry& a, const ActivityEntry& b) {
  return a.time != b.time ? a.time > b.time : a.id > b.id;
}

// `newer` joined to `entries` in the store's order, each entry once, at most `limit` of them;
// true when some had to go.
bool join(std::vector<ActivityEntry>& entries, std::vector<ActivityEntry> newer,
          std::size_t limit) {
  entries.insert(entries.end(), std::make_move_iterator(newer.begin()),
                 std::make_move_iterator(newer.end()));
  std::stable_sort(entries.begin(), entries.end(), newerFirst);
  entries.erase(
      std::unique(entries.begin(), entries.end(),
                  [](const ActivityEntry& a, const ActivityEntry& b) { return a.id == b.id; }),
      entries.end());
  if (entries.size() <= limit) return false;
  entries.resize(limit);
  return true;
}

bool blank(const std::string& search) {
  return trimWhitespace(search).empty();
}

}  // namespace

ActivityFeed::ActivityFeed(OpenActivityStore openStore, std::size_t shownLimit)
    : openStore_(std::move(openStore)), shownLimit_(shownLimit) {}

ActivityView ActivityFeed::reload(const std::string& search,
                                  std::chrono::system_clock::time_point now) {
  search_ = search;
  return read([this] { readAll(); }, now);
}

ActivityView ActivityFeed::search(const std::string& search,
                                  std::chrono::system_clock::time_point now) {
  search_ = search;
  return read(
      [this] {
        if (newest_) {
          readFound();
        } else {
          readAll();
        }
      },
      now);
}

std::optional<ActivityView> ActivityFeed::update(std::chrono::system_clock::time_point now) {
  if (!newest_) return reload(search_, now);  // nothing read yet, or the last read failed
  bool added = false;
  ActivityView view = read(
      [&] {
        if (store().newestId() == *newest_) return;
        added = true;
        addNewer();
      },
      now);
  if (!added && view.problem.empty()) return std::nullopt;
  return view;
}

void ActivityFeed::clear() {
  store().clear();
}

ActivityStore& ActivityFeed::store() {
  if (!store_) store_ = openStore_();
  return *store_;
}

ActivityView ActivityFeed::view(std::chrono::system_clock::time_point now) const {
  ActivityView view;
  view.searching = !blank(search_);
  view.hasEntries = !recent_.empty();
  const std::vector<ActivitySession> sessions =
      view.searching ? foundSessions(found_, recent_) : activitySessions(recent_);
  view.rows = activityRows(sessions, view.searching ? moreFound_ : moreRecent_, shownLimit_,
                           view.searching, now);
  return view;
}

ActivityView ActivityFeed::read(const std::function<void()>& work,
                                std::chrono::system_clock::time_point now) {
  try {
    work();
    return view(now);
  } catch (const std::exception& e) {
    // Said in the window; the next read opens the store anew.
    store_.reset();
    newest_.reset();
    recent_.clear();
    found_.clear();
    moreRecent_ = moreFound_ = false;
    return {.problem = std::string("Tolvin can't read the activity history: ") + e.what()};
  }
}

void ActivityFeed::readAll() {
  ActivityStore& from = store();
  const std::int64_t newest = from.newestId();
  recent_ = from.entries({.limit = shownLimit_ + 1});
  moreRecent_ = recent_.size() > shownLimit_;
  if (moreRecent_) recent_.resize(shownLimit_);
  newest_ = newest;
  readFound();
}

// A search asks the store, which holds more than the newest entries read.
void ActivityFeed::readFound() {
  found_.clear();
  moreFound_ = false;
  if (blank(search_)) return;
  found_ = store().entries({.search = search_, .limit = shownLimit_ + 1});
  moreFound_ = found_.size() > shownLimit_;
  if (moreFound_) found_.resize(shownLimit_);
}

void ActivityFeed::addNewer() {
  const std::int64_t seen = *newest_;
  // From the newest entry read on: that it is still there tells the history is the one read.
  std::vector<ActivityEntry> since =
      store().entries({.limit = shownLimit_ + 2, .afterId = seen - 1});
  const bool same =
      std::any_of(since.begin(), since.end(), [&](const ActivityEntry& e) { return e.id == seen; });
  if (!same || since.size() > shownLimit_ + 1) {
    readAll();  // a history cleared or replaced meanwhile, or more new entries than shown
    return;
  }
  std::vector<ActivityEntry> newer, newerFound;
  for (auto& entry : since) {
    if (entry.id == seen) continue;
    newest_ = std::max(*newest_, entry.id);
    if (!blank(search_) && matchesActivitySearch(entry, search_)) newerFound.push_back(entry);
    newer.push_back(std::move(entry));
  }
  if (join(recent_, std::move(newer), shownLimit_)) moreRecent_ = true;
  if (join(found_, std::move(newerFound), shownLimit_)) moreFound_ = true;
}

}  // namespace tolvin
