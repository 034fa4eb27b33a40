// The desktop's notifications against a notification server that has hung.
#include "platform/linux/notifier_freedesktop.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "support/silent_service.h"

namespace tolvin::testing {
namespace {

using namespace std::chrono_literals;

// Runs the thread's main loop until `done`, for at most `limit`.
template <typename Done>
bool runUntil(Done done, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    g_main_context_iteration(nullptr, FALSE);
    g_usleep(2000);
  }
  return true;
}

// Each call to a hung server waits for its time-out (25 s by default): none of them may be
// waited for where the notifications are shown, the window's main loop.
TEST(FreedesktopNotifierTest, AServerThatNeverAnswersHoldsNothingUp) {
  SilentService server("org.freedesktop.Notifications");
  FreedesktopNotifier notifier("Tolvin");

  const auto start = std::chrono::steady_clock::now();
  notifier.show({"tag-chat", "First", "", "1"});
  notifier.show({"tag-chat", "Second", "", "2"});  // waits for the first one's id
  notifier.close("tag-chat");
  for (int i = 0; i < 3; ++i) {
    const std::string id = "untagged-" + std::to_string(i);
    notifier.show({id, "Untagged", "", id});
  }
  bool ran = false;
  g_idle_add(
      [](gpointer ran) -> gboolean {
        *static_cast<bool*>(ran) = true;
        return G_SOURCE_REMOVE;
      },
      &ran);
  ASSERT_TRUE(runUntil([&] { return ran; }, 5s));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  // The calls did go out (the later one of the tag waits for an answer that never comes).
  EXPECT_TRUE(runUntil([&] { return server.calls().size() == 4; }, 5s));
  for (const auto& call : server.calls()) EXPECT_EQ(call, "org.freedesktop.Notifications.Notify");
}

}  // namespace
}  // namespace tolvin::testing
