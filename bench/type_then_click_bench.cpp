// How long a click sent right after "type" takes to reach a window under the window manager:
// from the end of the "type" command to the window seeing the button press, median over a few
// rounds, with the keyboard-mapping changes the typing caused. Needs an X display with a window
// manager (bench/run starts Xvfb with openbox). Usage: type_then_click_bench [rounds]
#include <X11/XKBlib.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "agent/device_agent.h"
#include "support/test_window.h"
#include "x11_agent.h"

namespace {

using namespace tolvin;
using Clock = std::chrono::steady_clock;

// Keyboard-mapping changes announced to every X client, counted on a connection of their own
// that does without XKB: it gets one core notification per change (XKB clients get several).
int mappingChanges(::Display* watcher) {
  XSync(watcher, False);
  int count = 0;
  while (XPending(watcher) > 0) {
    XEvent e;
    XNextEvent(watcher, &e);
    if (e.type == MappingNotify && e.xmapping.request == MappingKeyboard) ++count;
  }
  return count;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  const auto x = XConnection::open();
  XkbIgnoreExtension(True);
  ::Display* watcher = XOpenDisplay(nullptr);
  XkbIgnoreExtension(False);
  if (!x || watcher == nullptr) {
    std::fprintf(stderr, "type_then_click_bench: no X display\n");
    return 1;
  }
  bench::X11Agent harness(x);
  DeviceAgent* const agent = &harness.agent();

  testing::TestWindow window;
  const Json at = Json::array({window.x + window.width / 2, window.y + window.height / 2});
  const std::string text = "h\u00E9llo w\u00F6rld \u65E5\u672C \U0001F600 \u03A9mega";
  std::vector<double> ms;
  int changes = 0;
  for (int i = 0; i < rounds; ++i) {
    agent->run("left_click", {{"coordinate", at}});
    window.waitForPrefix("release 1");
    mappingChanges(watcher);
    window.clear();
    agent->run("type", {{"text", text}});
    const auto typed = Clock::now();
    changes = mappingChanges(watcher);
    Clock::time_point seen{};
    std::thread waiter([&] {
      if (!window
               .waitFor([](const std::string& l) { return l.rfind("press ", 0) == 0; },
                        std::chrono::seconds(30))
               .empty()) {
        seen = Clock::now();
      }
    });
    agent->run("left_click", {{"coordinate", at}});
    waiter.join();
    if (seen == Clock::time_point{}) {
      std::fprintf(stderr, "type_then_click_bench: the click never arrived\n");
      return 1;
    }
    ms.push_back(std::chrono::duration<double, std::milli>(seen - typed).count());
  }
  std::sort(ms.begin(), ms.end());
  std::printf(
      "click after \"type\" seen by the window: median %.0f ms (min %.0f, max %.0f) over %d; "
      "%d keyboard-mapping changes per \"type\"\n",
      ms[ms.size() / 2], ms.front(), ms.back(), rounds, changes);
  XCloseDisplay(watcher);
  return 0;
}
