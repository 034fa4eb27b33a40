#include "agent/open_app.h"

#include <optional>
#include <vector>

#include "core/error.h"
#include "core/sleeper.h"
#include "core/text.h"
#include "platform/workspace.h"

namespace tolvin {
namespace {

// The first ordinary application called exactly `wanted`, else the first whose name holds it.
std::optional<RunningApp> runningMatch(const std::vector<RunningApp>& apps,
                                       const std::string& wanted) {
  const RunningApp* contained = nullptr;
  for (const RunningApp& app : apps) {
    if (!app.regular) continue;
    const std::string name = toLower(app.name);
    if (name == wanted) return app;
    if (contained == nullptr && name.find(wanted) != std::string::npos) contained = &app;
  }
  if (contained != nullptr) return *contained;
  return std::nullopt;
}

// Either name holds the other: "chrome" is Google Chrome in front, "microsoft word" is Word.
bool arrived(const std::string& front, const std::string& wanted) {
  return front.find(wanted) != std::string::npos ||
         (!front.empty() && wanted.find(front) != std::string::npos);
}

}  // namespace

OpenedApp openApp(Workspace& workspace, Sleeper& sleeper, const std::string& text) {
  const std::string wanted = toLower(trimSpacesTabs(text));
  if (wanted.empty()) throw tolvinError(6, "No app name given.");

  std::string name;
  bool launched = false;
  if (const auto app = runningMatch(workspace.runningApplications(), wanted)) {
    workspace.activate(*app);
    name = app->name;
  } else if (auto started = workspace.launch(text)) {
    launched = true;
    name = std::move(*started);
  } else {
    throw tolvinError(7, "There's no app called ", QuotedInput{text}, " on this computer.");
  }

  for (int check = 0; check < open_app::kChecks; ++check) {
    if (arrived(toLower(workspace.frontmostName().value_or("")), wanted)) break;
    // A window manager that prevents focus stealing may map the new window behind the others.
    if (launched) workspace.bringLaunchedForward();
    sleeper.sleep(open_app::kCheckInterval);
  }
  sleeper.sleep(open_app::kFinalPause);
  return {{{"ok", true}, {"app", workspace.frontmostName().value_or("")}}, std::move(name)};
}

}  // namespace tolvin
