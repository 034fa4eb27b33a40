#pragma once

#include <optional>
#include <string>
#include <vector>

namespace tolvin {

struct RunningApp {
  std::string name;      // empty when it has none
  bool regular = false;  // an ordinary application with windows of its own in the task list
  std::string id;        // what tells this application from the others, for activate()
  bool operator==(const RunningApp&) const = default;
};

// The desktop's running applications, and the installed ones it can start.
class Workspace {
 public:
  virtual ~Workspace() = default;
  // In the order the desktop lists them.
  virtual std::vector<RunningApp> runningApplications() = 0;
  // The name of the application owning the active window; none without one.
  virtual std::optional<std::string> frontmostName() = 0;
  // Un-minimises every window of the application in the task list and brings them forward.
  virtual void activate(const RunningApp& app) = 0;
  // Starts the installed application a person would call `name`: what this computer calls
  // it (its desktop entry's Name), or none when none is installed; throws the platform's error
  // when it cannot be started.
  virtual std::optional<std::string> launch(const std::string& name) = 0;
  // Brings the application launch() last started forward once its window has appeared (a
  // window manager that prevents focus stealing may have mapped it behind the others); does
  // nothing before, or once it did.
  virtual void bringLaunchedForward() = 0;
};

}  // namespace tolvin
