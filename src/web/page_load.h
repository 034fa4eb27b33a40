#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvin {

// Whether a failed load shows the offline page. Loads cancelled by a newer navigation, and the
// engine's own interruptions (a navigation that became a download, a type it cannot show,
// a blocked port), leave the window as it is. `domain` and `code` name the engine's error.
bool showsOfflinePage(std::string_view domain, int code);

// What runs after a page finished loading, in this order.
enum class FinishStep {
  kScheduleSnapshot,  // every page, when the snapshot hook is asked for
  kRememberAppPage,   // app pages: the back link's target from now on
  kAnnounceUpdate,    // app pages, while an update is ready
  kRunTestScript,     // app pages, when a test script is given
  kProbeSession,      // app pages of exactly the app's origin: who is signed in
  kAddBackLink,       // web pages of other hosts
};

struct FinishedPage {
  std::optional<std::string> url;  // the web view's URL now
  bool snapshotRequested = false;
  bool updateReady = false;
  bool testScriptGiven = false;
};

std::vector<FinishStep> stepsAfterFinish(std::string_view base, const FinishedPage& page);

// How an asynchronous script call in the page ended.
struct ScriptAnswer {
  bool failed = false;              // a thrown error or rejected promise, or the page went away
  std::optional<std::string> text;  // the value, when it is a string
};

// What the session probe reports: outer none when nothing is reported (the call failed);
// otherwise the user's id, or none when nobody is signed in or the answer was unreadable.
std::optional<std::optional<std::string>> sessionReport(const ScriptAnswer& answer);

// The device token from the pairing script's answer; none when it failed or gave no string.
std::optional<std::string> pairingToken(const ScriptAnswer& answer);

}  // namespace tolvin
