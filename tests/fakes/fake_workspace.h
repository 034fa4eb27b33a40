#pragma once

#include "platform/permissions.h"
#include "platform/workspace.h"

namespace tolvin::testing {

class FakeWorkspace final : public Workspace {
 public:
  std::vector<RunningApp> runningApplications() override { return apps; }
  std::optional<std::string> frontmostName() override { return frontmost; }
  std::vector<RunningApp> apps;
  std::optional<std::string> frontmost;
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
