#pragma once

#include <chrono>
#include <memory>

#include "platform/linux/desktop_launcher.h"
#include "platform/linux/x_connection.h"
#include "platform/workspace.h"

namespace tolvin {

// Running applications from the window manager's client list (EWMH), named after their
// desktop entries.
class X11Workspace final : public Workspace {
 public:
  explicit X11Workspace(std::shared_ptr<XConnection> connection) : x_(std::move(connection)) {}
  std::vector<RunningApp> runningApplications() override;
  std::optional<std::string> frontmostName() override;
  void activate(const RunningApp& app) override;
  bool launch(const std::string& name) override { return launchDesktopEntry(name); }

 private:
  // How long activate() waits to see the window manager bring the application forward.
  static constexpr std::chrono::milliseconds kActivationWait{200};

  struct WindowApp {
    std::string key;  // what groups windows into one application
    std::string name;
    bool regular;
  };
  std::optional<WindowApp> appOf(unsigned long window);

  std::shared_ptr<XConnection> x_;
};

// An empty desktop, when there is no X display.
class NoWorkspace final : public Workspace {
 public:
  std::vector<RunningApp> runningApplications() override { return {}; }
  std::optional<std::string> frontmostName() override { return std::nullopt; }
  void activate(const RunningApp&) override {}
  bool launch(const std::string& name) override { return launchDesktopEntry(name); }
};

}  // namespace tolvin
