#pragma once

#include <glib.h>

#include <memory>

#include "agent/device_agent.h"
#include "coder/local_coder.h"
#include "core/keychain.h"
#include "core/main_queue.h"
#include "core/prefs.h"
#include "core/sleeper.h"
#include "fakes/fake_secret_store.h"
#include "platform/http.h"
#include "platform/linux/display_x11.h"
#include "platform/linux/workspace_x11.h"
#include "platform/permissions.h"
#include "support/temp_dir.h"

namespace tolvin::bench {

// A device agent on a real X display with real pauses, for benchmarks that run its actions:
// settings in a throwaway folder, a token in memory, every permission granted.
class X11Agent {
 public:
  explicit X11Agent(std::shared_ptr<XConnection> x)
      : display_(x, RealSleeper::shared()), workspace_(std::move(x)) {}

  DeviceAgent& agent() { return *agent_; }

 private:
  struct Granted final : Permissions {
    bool hasScreenAccess() override { return true; }
    bool hasInputAccess() override { return true; }
  };

  testing::TempDir dir_;
  Prefs prefs_{dir_.path() / "settings.json"};
  testing::FakeSecretStore secrets_;
  Keychain keychain_{secrets_, "svc"};
  MainQueue queue_{g_main_context_default()};
  Http http_;
  X11Display display_;
  X11Workspace workspace_;
  Granted permissions_;
  LocalCoder coder_{CoderContext{prefs_, RealSleeper::shared(), dir_.path().string(), "/bin/true"}};
  std::shared_ptr<DeviceAgent> agent_ = std::make_shared<DeviceAgent>(
      AgentContext{prefs_, keychain_, RealSleeper::shared(), queue_, http_, coder_, display_,
                   workspace_, permissions_});
};

}  // namespace tolvin::bench
