// Fuzz target: the body of a poll answer, read as the agent reads it, and the command it
// carries performed by the dispatcher against fake screen, desktop and settings. Whatever the
// service sends, the agent never crashes, and each command gets exactly one result: a result
// map, or an error whose code is one of the dispatcher's.
#include <glib.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <set>
#include <string_view>
#include <variant>

#include "agent/device_agent.h"
#include "agent/poll_answer.h"
#include "coder/local_coder.h"
#include "core/error.h"
#include "core/keychain.h"
#include "core/main_queue.h"
#include "core/prefs.h"
#include "fakes/fake_display.h"
#include "fakes/fake_secret_store.h"
#include "fakes/fake_sleeper.h"
#include "fakes/fake_workspace.h"
#include "fuzz_check.h"
#include "platform/http.h"

namespace tolvin {
namespace {

// The codes of the application's own errors an action may end with: the agent's (the banner's
// included) and the coding actions'.
bool codeFromTheTable(int code) {
  return (code >= 1 && code <= 9) || (code >= 20 && code <= 24);
}

struct Fixture {
  Fixture() {
    // A small screen, so that screenshots and zooms run the whole picture path quickly.
    display.screen = Rect{0, 0, 32, 20};
    display.pixels = Pixels{32, 20, 32 * 4, std::vector<std::uint8_t>(32 * 20 * 4, 0x80)};
    workspace.frontmost = "Editor";
    workspace.apps = {{"Editor", true}, {"Files", true}};
    workspace.installed = {"Files"};
  }
  Prefs prefs{"/nonexistent/tolvin-fuzz/settings.json"};
  testing::FakeSecretStore secrets;
  Keychain keychain{secrets, "fuzz"};
  testing::FakeSleeper sleeper;
  MainQueue queue{g_main_context_default()};
  Http http;
  testing::FakeDisplay display;
  testing::FakeWorkspace workspace;
  testing::FakePermissions permissions;
  std::shared_ptr<LocalCoder> coder = std::make_shared<LocalCoder>(
      CoderContext{prefs, sleeper, "/nonexistent/tolvin-fuzz/home", "/bin/false",
                   [](const SpawnOptions&) -> std::shared_ptr<Subprocess> {
                     throw Error("fuzz", 1, "no programs are started here");
                   }});
  std::shared_ptr<DeviceAgent> agent = std::make_shared<DeviceAgent>(
      AgentContext{prefs, keychain, sleeper, queue, http, *coder, display, workspace, permissions});
};

}  // namespace
}  // namespace tolvin

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tolvin;
  static Fixture f;
  const std::string_view body(reinterpret_cast<const char*>(data), size);

  const PollAnswer answer = readPollAnswer(body);
  if (answer.kind != PollAnswer::Kind::kCommand) return 0;
  require(answer.args.is_object(), "a command's arguments are an object");
  // It reads no argument, and looks for the coding tools on this machine.
  if (answer.action == "code_check") return 0;

  f.display.clear();
  f.sleeper.clear();
  f.workspace.launched.clear();
  f.workspace.activated.clear();
  f.agent->screen().scale = 1.0;
  int results = 0;
  try {
    const ResultMap result = f.agent->run(answer.action, answer.args);
    ++results;
    require(result.is_object(), "a result is a map");
    // The record as it is posted: texts that are not UTF-8 are replaced, never thrown on.
    (void)DeviceAgent::resultRequest("https://tolvin.example", "t",
                                     Json{{"id", answer.id}, {"ok", true}, {"result", result}});
  } catch (const Error& e) {
    ++results;
    require(e.domain() != kTolvinDomain || codeFromTheTable(e.code()),
            "an error of the application has a code of its table");
    require(!e.message().empty(), "an error has a message");
  }
  // Any other exception leaves this function, and libFuzzer reports it.
  require(results == 1, "exactly one result");
  for (const auto& event : f.display.events()) {
    if (const auto* mouse = std::get_if<MouseEvent>(&event)) {
      require(!std::isnan(mouse->at.x) && !std::isnan(mouse->at.y), "mouse points are numbers");
    }
  }
  return 0;
}
