// Launches handed to GTK's thread: the display's launch context, and an agent thread that does
// not wait for ever on a main thread that never gets to it.
#include "agent/gtk_launch_place.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <atomic>
#include <future>
#include <thread>

#include "core/error.h"
#include "core/main_queue.h"

namespace tolvin {
namespace {

using namespace std::chrono_literals;

class GtkLaunchPlaceTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(gtk_init_check(nullptr, nullptr)); }
};

TEST_F(GtkLaunchPlaceTest, LaunchesOnGtksThreadInTheDisplaysContextAndPassesTheOutcomeBack) {
  const MainQueue queue(g_main_context_default());
  const LaunchPlace place = gtkLaunchPlace(queue);
  const std::thread::id gtkThread = std::this_thread::get_id();

  // The agent's thread asks; this (GTK's) thread runs its main loop meanwhile.
  std::atomic<bool> onGtkThread = false, displayContext = false;
  auto launched = std::async(std::launch::async, [&] {
    return place([&](GAppLaunchContext* context) -> std::optional<int> {
      onGtkThread = std::this_thread::get_id() == gtkThread;
      displayContext = GDK_IS_APP_LAUNCH_CONTEXT(context);
      return 4321;
    });
  });
  auto failed = std::async(std::launch::async, [&] {
    return place([](GAppLaunchContext*) -> std::optional<int> {
      throw Error("GLib", 3, "Failed to execute child process");
    });
  });
  while (launched.wait_for(0s) != std::future_status::ready ||
         failed.wait_for(0s) != std::future_status::ready) {
    g_main_context_iteration(nullptr, FALSE);
  }
  EXPECT_EQ(launched.get(), std::optional<int>(4321));
  EXPECT_TRUE(onGtkThread);
  EXPECT_TRUE(displayContext);
  try {
    failed.get();
    ADD_FAILURE() << "the launch's error was lost";
  } catch (const Error& e) {
    EXPECT_EQ(e.domain(), "GLib");
    EXPECT_EQ(e.message(), "Failed to execute child process");
  }
}

TEST_F(GtkLaunchPlaceTest, ABusyMainThreadFailsTheLaunchAndItsLateRunHarmsNothing) {
  // A context nobody iterates until the caller has given up.
  GMainContext* context = g_main_context_new();
  {
    const MainQueue queue(context);
    const LaunchPlace place = gtkLaunchPlace(queue, 0ms);
    int runs = 0;
    auto launch = [&runs](GAppLaunchContext*) -> std::optional<int> { return ++runs; };
    EXPECT_THROW(place(launch), Error);
    EXPECT_EQ(runs, 0);
    // The main thread gets to it after all: it runs once, and nobody waits for its outcome.
    while (g_main_context_iteration(context, FALSE)) {
    }
    EXPECT_EQ(runs, 1);
  }
  g_main_context_unref(context);
}

}  // namespace
}  // namespace tolvin
