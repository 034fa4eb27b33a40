#pragma once

// A device agent for a test, acting through the display, workspace and permissions it is
// given: its settings, keyring and coder are the test's own, its pauses real (applications get
// the time between events that they get in use).
#include <glib.h>

#include <memory>
#include <string>

#include "agent/device_agent.h"
#include "coder/local_coder.h"
#include "core/keychain.h"
#include "core/main_queue.h"
#include "core/prefs.h"
#include "core/sleeper.h"
#include "fakes/fake_secret_store.h"
#include "platform/http.h"
#include "platform/permissions.h"
#include "support/temp_dir.h"

namespace tolvin::testing {

// Everything allowed.
struct GrantedPermissions final : Permissions {
  bool hasScreenAccess() override { return true; }
  bool hasInputAccess() override { return true; }
};

class TestAgent {
 public:
  TestAgent(Display& display, Workspace& workspace, Permissions& permissions)
      : agent_(std::make_shared<DeviceAgent>(AgentContext{prefs_, keychain_, RealSleeper::shared(),
                                                          queue_, http_, *coder_, display,
                                                          workspace, permissions})) {}

  // Runs the command as the poll loop does; throws its Error.
  Json run(const std::string& action, const Json& args = Json::object()) {
    return agent_->run(action, args);
  }
  DeviceAgent& agent() { return *agent_; }

 private:
  TempDir dir_;
  Prefs prefs_{dir_.path() / "settings.json"};
  FakeSecretStore secrets_;
  Keychain keychain_{secrets_, "svc"};
  MainQueue queue_{g_main_context_default()};
  Http http_;
  std::shared_ptr<LocalCoder> coder_ = std::make_shared<LocalCoder>(
      CoderContext{prefs_, RealSleeper::shared(), dir_.path().string(), "/bin/true"});
  std::shared_ptr<DeviceAgent> agent_;
};

}  // namespace tolvin::testing
