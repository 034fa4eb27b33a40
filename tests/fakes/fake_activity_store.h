#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "history/activity_store.h"
#include "history/activity_view.h"

namespace tolvin::testing {

// The history in memory: what `add` is given, read back as the store's readers read it. One
// thread, like the window that reads it.
class FakeActivityStore final : public ActivityStore {
 public:
  // Stores `entry` under the next id and returns that id.
  std::int64_t add(ActivityEntry entry) {
    entry.id = ++lastId_;
    entries_.push_back(std::move(entry));
    return lastId_;
  }

  std::vector<ActivityEntry> entries(const ActivityQuery& query) override {
    ++reads_;
    std::vector<ActivityEntry> found;
    for (auto it = entries_.rbegin(); it != entries_.rend() && found.size() < query.limit; ++it) {
      if (query.since && it->time < *query.since) continue;
      if (!matchesActivitySearch(*it, query.search)) continue;
      found.push_back(*it);
    }
    return found;
  }
  void clear() override {
    entries_.clear();
    ++clears_;
  }
  std::int64_t newestId() override { return entries_.empty() ? 0 : entries_.back().id; }

  // A connection of its own to this store, as a reader opens one; it must not outlive it.
  std::unique_ptr<ActivityStore> connection() {
    class Connection final : public ActivityStore {
     public:
      explicit Connection(FakeActivityStore& store) : store_(store) {}
      std::vector<ActivityEntry> entries(const ActivityQuery& query) override {
        return store_.entries(query);
      }
      void clear() override { store_.clear(); }
      std::int64_t newestId() override { return store_.newestId(); }

     private:
      FakeActivityStore& store_;
    };
    return std::make_unique<Connection>(*this);
  }

  int reads() const { return reads_; }
  int clears() const { return clears_; }

 private:
  std::vector<ActivityEntry> entries_;  // oldest first
  std::int64_t lastId_ = 0;
  int reads_ = 0;
  int clears_ = 0;
};

}  // namespace tolvin::testing
