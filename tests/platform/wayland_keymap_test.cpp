// The seat's keymap as a real compositor hands it over: headless mutter on a bus of the test's
// own, with a remote-desktop session giving its seat a keyboard.
#include "platform/linux/wayland_keymap.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <optional>
#include <set>
#include <thread>

#include "platform/subprocess.h"
#include "support/own_session_bus.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace tolvin {
namespace {

using namespace std::chrono_literals;

constexpr const char* kMutter = "/usr/bin/mutter";
constexpr const char* kRemoteDesktop = "org.gnome.Mutter.RemoteDesktop";

// Waits for another process to get somewhere, checking every 20 ms for at most 20 s.
template <typename F>
bool eventually(F&& done) {
  for (int i = 0; i < 1000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

class HeadlessMutter {
 public:
  explicit HeadlessMutter(const std::filesystem::path& folder)
      : runtime_(folder / "runtime"), bus_(folder) {
    std::filesystem::create_directories(runtime_);
    std::filesystem::permissions(runtime_, std::filesystem::perms::owner_all);
    mutter_ = Subprocess::spawn(
        {.executable = kMutter,
         .args = {"--headless", "--virtual-monitor", "1280x800", "--wayland", "--no-x11",
                  "--wayland-display=tolvin-test"},
         .environment = environmentWith({{"DBUS_SESSION_BUS_ADDRESS", bus_.address()},
                                         {"XDG_RUNTIME_DIR", runtime_.string()},
                                         {"GSETTINGS_BACKEND", "memory"}},
                                        {"WAYLAND_DISPLAY", "DISPLAY"})});
  }
  ~HeadlessMutter() {
    if (connection_) g_object_unref(connection_);
    mutter_->signal(SIGTERM);
    mutter_->waitFor(10s);
  }
  std::filesystem::path socket() const { return runtime_ / "tolvin-test"; }

  // A remote-desktop session through mutter's own interface, which the desktop portal uses,
  // and its first key, which makes its keyboard (one no key has: nothing is typed). The
  // session lasts while this connection does.
  bool startRemoteDesktop() {
    connection_ = g_dbus_connection_new_for_address_sync(
        bus_.address().c_str(),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    if (!connection_) return false;
    GVariant* made = nullptr;
    eventually([&] {
      made = g_dbus_connection_call_sync(connection_, kRemoteDesktop,
                                         "/org/gnome/Mutter/RemoteDesktop", kRemoteDesktop,
                                         "CreateSession", nullptr, G_VARIANT_TYPE("(o)"),
                                         G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
      return made != nullptr;
    });
    if (!made) return false;
    const gchar* path = nullptr;
    g_variant_get(made, "(&o)", &path);
    const auto call = [&](const char* method, GVariant* parameters) {
      GVariant* reply = g_dbus_connection_call_sync(
          connection_, kRemoteDesktop, path, "org.gnome.Mutter.RemoteDesktop.Session", method,
          parameters, nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
      if (reply) g_variant_unref(reply);
      return reply != nullptr;
    };
    const bool ok = call("Start", nullptr) &&
                    call("NotifyKeyboardKeysym", g_variant_new("(ub)", 0xffffffu, TRUE)) &&
                    call("NotifyKeyboardKeysym", g_variant_new("(ub)", 0xffffffu, FALSE));
    g_variant_unref(made);
    return ok;
  }

 private:
  std::filesystem::path runtime_;
  testing::OwnSessionBus bus_;
  std::shared_ptr<Subprocess> mutter_;
  GDBusConnection* connection_ = nullptr;
};

TEST(WaylandSeatKeymapTest, ReadsTheKeysymsOfTheCompositorsKeymap) {
  testing::TempDir dir;
  HeadlessMutter mutter(dir.path());
  ASSERT_TRUE(eventually([&] { return std::filesystem::exists(mutter.socket()); }))
      << "mutter did not start";
  testing::ScopedEnv env;
  env.set("WAYLAND_DISPLAY", mutter.socket().string());
  ASSERT_TRUE(mutter.startRemoteDesktop());

  std::optional<std::set<std::uint32_t>> typable;
  ASSERT_TRUE(eventually([&] { return (typable = WaylandSeatKeymap().typableKeysyms()); }));
  for (const std::uint32_t keysym : {0x61u, 0x41u, 0x31u, 0x21u, 0xff0du, 0xff09u, 0xffe1u}) {
    EXPECT_EQ(typable->count(keysym), 1u) << std::hex << keysym;
  }
  // A US keyboard, the desktop's default, has no é.
  EXPECT_EQ(typable->count(0xe9), 0u);
}

TEST(WaylandSeatKeymapTest, NoCompositorReadsAsAKeymapThatCannotBeRead) {
  testing::TempDir dir;
  testing::ScopedEnv env;
  env.set("WAYLAND_DISPLAY", (dir.path() / "nobody").string());
  EXPECT_EQ(WaylandSeatKeymap().typableKeysyms(), std::nullopt);
}

}  // namespace
}  // namespace tolvin
