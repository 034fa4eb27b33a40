#pragma once

#include <chrono>
#include <memory>

#include "platform/linux/desktop_launcher.h"
#include "platform/linux/x_connection.h"
#include "platform/workspace.h"

namespace tolvin {

// Running applications from the window manager's client list (EWMH), named after their
// desktop entries. Launches carry a startup-notification id with the X server time of the
// launch, announced on the screen when the desktop entry asks for it, and the launched
// application's windows are known by that id or by their process.
class X11Workspace final : public Workspace {
 public:
  explicit X11Workspace(std::shared_ptr<XConnection> connection) : x_(std::move(connection)) {}
  ~X11Workspace() override;
  X11Workspace(const X11Workspace&) = delete;
  X11Workspace& operator=(const X11Workspace&) = delete;

  std::vector<RunningApp> runningApplications() override;
  std::optional<std::string> frontmostName() override;
  void activate(const RunningApp& app) override;
  std::optional<std::string> launch(const std::string& name) override;
  void bringLaunchedForward() override;

 private:
  // How long activate() waits to see the window manager bring the application forward.
  static constexpr std::chrono::milliseconds kActivationWait{200};

  struct WindowApp {
    std::string key;  // what groups windows into one application
    std::string name;
    bool regular;
  };
  struct Launched {
    int pid = 0;            // 0: not known
    std::string startupId;  // empty: none
    bool forward = false;   // brought forward already
  };
  std::optional<WindowApp> appOf(unsigned long window);
  // Un-minimises the windows and brings them forward, bottom to top, and waits (a little) for
  // the window manager to make one of them active.
  void activateWindows(const std::vector<unsigned long>& windows);
  // A window of this connection's own, never shown: it stamps the server's time and sends the
  // startup messages.
  unsigned long ownWindow();
  // The X server's current time; 0 (CurrentTime) when it does not tell.
  unsigned long serverTime();
  void announce(const std::string& message);

  std::shared_ptr<XConnection> x_;
  unsigned long own_ = 0;
  unsigned sequence_ = 0;
  std::optional<Launched> launched_;
};

// An empty desktop, when there is no X display.
class NoWorkspace final : public Workspace {
 public:
  std::vector<RunningApp> runningApplications() override { return {}; }
  std::optional<std::string> frontmostName() override { return std::nullopt; }
  void activate(const RunningApp&) override {}
  std::optional<std::string> launch(const std::string& name) override;
  void bringLaunchedForward() override {}
};

}  // namespace tolvin
