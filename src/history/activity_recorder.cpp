#include "history/activity_recorder.h"

#include <cstdio>

#include "core/base64.h"
#include "core/prefs.h"
#include "core/text.h"
#include "history/activity_description.h"

namespace tolvin {
namespace {

// An error's message is kept on one line of a sane length, like the descriptions.
constexpr std::size_t kErrorLimit = 300;

}  // namespace

ActivityRecorder::ActivityRecorder(Prefs& prefs, std::string home, OpenLog open,
                                   MakeThumbnail thumbnail, Complain complain)
    : prefs_(prefs),
      home_(std::move(home)),
      open_(std::move(open)),
      thumbnail_(std::move(thumbnail)),
      complain_(std::move(complain)) {
  // The history is trimmed when the agent starts, not only once it next acts.
  worker_.post([this] {
    try {
      openLog();
    } catch (const std::exception& e) {
      complain_(std::string("tolvin: the activity history cannot be opened: ") + e.what());
    }
  });
}

void ActivityRecorder::openLog() {
  if (log_) return;
  log_ = open_();
  log_->removeExpired();
}

void ActivityRecorder::trim() {
  worker_.post([this] {
    try {
      if (log_) {
        log_->removeExpired();
      } else {
        openLog();
      }
    } catch (const std::exception& e) {
      complain_(std::string("tolvin: the activity history cannot be trimmed: ") + e.what());
    }
  });
}

void ActivityRecorder::writeToStandardError(const std::string& line) {
  std::fprintf(stderr, "%s\n", line.c_str());
}

bool ActivityRecorder::enabled() const {
  return !prefs_.has(kSettingKey) || prefs_.boolFor(kSettingKey);
}

void ActivityRecorder::command(const std::string& action, const ArgMap& args, Json record,
                               const CommandOutcome& outcome,
                               std::chrono::system_clock::time_point started,
                               std::chrono::milliseconds took) {
  if (!enabled()) return;
  ActivityEntry entry;
  entry.time = started;
  entry.action = historyActionName(action);
  entry.duration = took;
  entry.ok = !outcome.failure;
  // The service got the whole message; what it repeats of the input stays out of the history.
  if (outcome.failure) entry.error = oneLine(outcome.failure->messageWithoutInput(), kErrorLimit);
  Json& result = record["result"];
  if (!result.is_object()) result = Json::object();
  // The picture is taken out before anything reads the result, so it is never copied.
  std::string image;
  if (auto it = result.find("image"); it != result.end() && it->is_string()) {
    image = std::move(it->get_ref<std::string&>());
    result.erase(it);
  }
  // The description is made here, so the arguments (typed text among them) never leave the
  // agent's thread.
  if (!entry.ok) result = Json::object();
  entry.description = describeCommand(action, args, result, outcome, home_);
  post(std::move(entry), std::move(image));
}

void ActivityRecorder::codingTaskEnded(const std::string& tool, const std::string& folder,
                                       int exitCode, std::chrono::system_clock::time_point finished,
                                       std::chrono::milliseconds took) {
  if (!enabled()) return;
  ActivityEntry entry;
  entry.time = finished;
  entry.action = "coding_task";
  entry.description = describeCodingTaskEnd(tool, folder, home_);
  entry.ok = exitCode == 0;
  if (!entry.ok) entry.error = "The tool exited with code " + std::to_string(exitCode) + ".";
  entry.duration = took;
  post(std::move(entry), "");
}

void ActivityRecorder::post(ActivityEntry entry, std::string image) {
  if (waiting_.fetch_add(1) >= kMaxWaiting) {
    waiting_.fetch_sub(1);
    complain_("tolvin: the activity history is behind; an entry was left out (" +
              entry.description + ")");
    return;
  }
  worker_.post([this, entry = std::move(entry), image = std::move(image)] {
    try {
      openLog();
      std::string small;
      if (!image.empty()) {
        if (const auto jpeg = base64Decode(image)) small = thumbnail_(*jpeg);
      }
      log_->append(entry, small);
    } catch (const std::exception& e) {
      complain_("tolvin: an activity history entry was not saved (" + entry.description +
                "): " + e.what());
    }
    waiting_.fetch_sub(1);
  });
}

}  // namespace tolvin
