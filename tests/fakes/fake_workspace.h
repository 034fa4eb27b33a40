#pragma once

#include <algorithm>

#include "core/error.h"
#include "platform/permissions.h"
#include "platform/workspace.h"

namespace tolvin::testing {

// A desktop whose frontmost application can change from one look to the next.
class FakeWorkspace final : public Workspace {
 public:
  std::vector<RunningApp> runningApplications() override { return apps; }
  std::optional<std::string> frontmostName() override {
    ++frontmostReads;
    if (frontmostLater.empty()) return frontmost;
    frontmost = frontmostLater.front();
    if (frontmostLater.size() > 1) frontmostLater.erase(frontmostLater.begin());
    return frontmost;
  }
  void activate(const RunningApp& app) override { activated.push_back(app.name); }
  // An installed application is called `launchedName`, or else what it was asked by.
  std::optional<std::string> launch(const std::string& name) override {
    launched.push_back(name);
    if (launchError) throw *launchError;
    if (std::find(installed.begin(), installed.end(), name) == installed.end()) return std::nullopt;
    return launchedName.empty() ? name : launchedName;
  }
  // The launched application's window appears at the look given by `launchedWindowAt` (none:
  // never), behind the others until brought forward.
  void bringLaunchedForward() override {
    ++forwardAsks;
    if (!launchedWindowAt || forwardAsks <= *launchedWindowAt || broughtForward) return;
    broughtForward = true;
    frontmostLater = {launchedName};
  }

  std::vector<RunningApp> apps;
  std::optional<std::string> frontmost;
  // What successive looks at the frontmost application see; the last one stays.
  std::vector<std::optional<std::string>> frontmostLater;
  int frontmostReads = 0;
  std::vector<std::string> installed;  // names launch() finds
  std::optional<Error> launchError;
  std::vector<std::string> activated;
  std::vector<std::string> launched;
  std::optional<int> launchedWindowAt;
  std::string launchedName;
  int forwardAsks = 0;
  bool broughtForward = false;
};

class FakePermissions final : public Permissions {
 public:
  bool hasScreenAccess() override { return screen; }
  bool hasInputAccess() override {
    ++inputChecks;
    return input;
  }
  bool screen = true;
  bool input = true;
  int inputChecks = 0;
};

}  // namespace tolvin::testing
