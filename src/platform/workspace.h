#pragma once

#include <optional>
#include <string>
#include <vector>

namespace tolvin {

struct RunningApp {
  std::string name;      // empty when it has none
  bool regular = false;  // an ordinary application with windows of its own in the task list
};

// The desktop's running applications.
class Workspace {
 public:
  virtual ~Workspace() = default;
  // In the order the desktop lists them.
  virtual std::vector<RunningApp> runningApplications() = 0;
  // The name of the application owning the active window; none without one.
  virtual std::optional<std::string> frontmostName() = 0;
};

}  // namespace tolvin
