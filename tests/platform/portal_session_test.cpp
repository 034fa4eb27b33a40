// The desktop portal's remote-control session on a private GNOME Wayland desktop, the
// desktop's question answered through the accessibility bus as a person would.
#include "platform/linux/portal_session.h"

#include <gtest/gtest.h>
#include <linux/input-event-codes.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>

#include "core/error.h"
#include "core/keychain.h"
#include "fakes/fake_secret_store.h"
#include "support/wayland_desktop.h"

namespace tolvin {
namespace {

using namespace std::chrono_literals;
using testing::FakeSecretStore;
using testing::TestWindow;
using testing::WaylandDesktop;
using Consent = WaylandDesktop::Consent;

// The first line of the witness that is a JSON event with these fields.
std::optional<nlohmann::json> seen(TestWindow& witness, const nlohmann::json& fields) {
  const std::string line = witness.waitFor([&](const std::string& l) {
    const auto event = nlohmann::json::parse(l, nullptr, false);
    if (!event.is_object()) return false;
    for (const auto& [key, value] : fields.items()) {
      if (!event.contains(key) || event[key] != value) return false;
    }
    return true;
  });
  if (line.empty()) return std::nullopt;
  return nlohmann::json::parse(line);
}

// What the witness printed, for a failure's message.
std::string printed(const TestWindow& witness) {
  std::string all = "\nthe witness printed:";
  for (const auto& l : witness.lines()) all += "\n  " + l;
  return all;
}

// Polls a condition another program makes true.
template <typename Condition>
bool eventually(Condition condition, std::chrono::milliseconds limit = 10s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// The names of the connections on the desktop's bus.
std::size_t connections(GDBusConnection* bus) {
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ListNames",
      nullptr, G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  if (reply == nullptr) return 0;
  GVariantIter* names = nullptr;
  const gchar* name = nullptr;
  std::size_t count = 0;
  g_variant_get(reply, "(as)", &names);
  while (g_variant_iter_next(names, "&s", &name)) count += name[0] == ':';
  g_variant_iter_free(names);
  g_variant_unref(reply);
  return count;
}

class PortalSessionTest : public ::testing::Test {
 protected:
  // A session the person allowed.
  std::unique_ptr<PortalSession> shared(PortalSessionOptions options = {.consentLimit = 60s}) {
    const auto answer = desktop_.answerConsent(Consent::kShare);
    auto session = PortalSession::start(options);
    const auto answered = answer->waitFor(10s);
    EXPECT_TRUE(answered && answered->code == 0) << "the consent answerer failed";
    return session;
  }

  WaylandDesktop desktop_;
};

TEST_F(PortalSessionTest, ConsentGivenGrantsTheMonitorKeyboardAndPointerAndInputReachesTheScreen) {
  std::fprintf(stderr, "the Wayland desktop started in %lld ms\n",
               static_cast<long long>(desktop_.startTime().count()));
  const auto session = shared();
  EXPECT_TRUE(session->hasKeyboard());
  EXPECT_TRUE(session->hasPointer());
  EXPECT_FALSE(session->ended());
  EXPECT_GT(session->stream().nodeId, 0u);
  const Rect area = session->stream().area;
  EXPECT_EQ((std::array{area.x, area.y, area.width, area.height}),
            (std::array<double, 4>{0, 0, WaylandDesktop::kWidth, WaylandDesktop::kHeight}));
  // Mutter is behind GNOME's portal: it takes motion in the stream's pixels.
  EXPECT_EQ(session->stream().motion, MotionUnit::kStreamPixels);

  // A socket to the PipeWire daemon itself.
  const Fd remote = session->openPipeWireRemote();
  ASSERT_TRUE(remote);
  struct stat st {};
  ASSERT_EQ(::fstat(remote.get(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  ucred peer{};
  socklen_t size = sizeof peer;
  ASSERT_EQ(::getsockopt(remote.get(), SOL_SOCKET, SO_PEERCRED, &peer, &size), 0);
  EXPECT_EQ(std::filesystem::read_symlink("/proc/" + std::to_string(peer.pid) + "/exe").filename(),
            "pipewire");

  const auto witness = desktop_.witness();
  // The session's first input gives the headless desktop its pointer and keyboard: only then
  // does the witness have them.
  // The pointer enters the window at its next move after the window bound it.
  const auto entered = [&] {
    return !witness
                ->waitFor([](const std::string& l) { return l == R"({"event": "enter"})"; }, 100ms)
                .empty();
  };
  ASSERT_TRUE(eventually([&] {
    session->pointerMotionAbsolute({10, 10});
    session->pointerMotionAbsolute({20, 20});
    return entered();
  }));
  session->keyboardKeysym(0xffe1 /* Shift_L */, true);
  session->keyboardKeysym(0xffe1, false);
  ASSERT_TRUE(seen(*witness, {{"event", "focus"}, {"focused", true}}));
  struct Click {
    Point at;
    int evdev;
    int gdkButton;
  };
  for (const Click& click : {Click{{300, 200}, BTN_LEFT, 1}, Click{{1500, 900}, BTN_RIGHT, 3},
                             Click{{1919, 0}, BTN_MIDDLE, 2}}) {
    SCOPED_TRACE(click.gdkButton);
    session->pointerMotionAbsolute(click.at);
    session->pointerButton(click.evdev, true);
    session->pointerButton(click.evdev, false);
    const nlohmann::json where = {
        {"button", click.gdkButton}, {"x", click.at.x}, {"y", click.at.y}};
    nlohmann::json press = where, release = where;
    press["event"] = "press";
    release["event"] = "release";
    EXPECT_TRUE(seen(*witness, press)) << printed(*witness);
    EXPECT_TRUE(seen(*witness, release)) << printed(*witness);
  }

  session->pointerAxisDiscrete(0, 2);
  session->pointerAxisDiscrete(0, -1);
  EXPECT_TRUE(seen(*witness, {{"event", "scroll"}, {"direction", "down"}})) << printed(*witness);
  EXPECT_TRUE(seen(*witness, {{"event", "scroll"}, {"direction", "up"}}));

  // Typed into the witness's focused entry.
  for (const std::uint32_t keysym : {0x68u /* h */, 0x69u /* i */}) {
    session->keyboardKeysym(keysym, true);
    session->keyboardKeysym(keysym, false);
  }
  EXPECT_TRUE(seen(*witness, {{"event", "key"}, {"char", "h"}, {"state", ""}}));
  EXPECT_TRUE(seen(*witness, {{"event", "text"}, {"text", "hi"}}));
}

TEST_F(PortalSessionTest, ConsentRefusedIsAnErrorAndLeavesNothingOpen) {
  const std::size_t before = connections(desktop_.bus());
  const auto answer = desktop_.answerConsent(Consent::kRefuse);
  try {
    PortalSession::start({.consentLimit = 60s});
    FAIL() << "a refused session started";
  } catch (const Error& e) {
    EXPECT_EQ(e.domain(), kPortalDomain);
    EXPECT_EQ(e.code(), static_cast<int>(PortalFailure::kRefused));
    EXPECT_EQ(e.message(), "The desktop did not allow screen sharing and remote control.");
  }
  const auto answered = answer->waitFor(10s);
  EXPECT_TRUE(answered && answered->code == 0);
  // The session's own connection is gone (and with it, for the portal, whatever it held).
  EXPECT_TRUE(eventually([&] { return connections(desktop_.bus()) == before; }))
      << connections(desktop_.bus()) << " connections, " << before << " before";
}

TEST_F(PortalSessionTest, NobodyAnsweringInTimeIsAnError) {
  const std::size_t before = connections(desktop_.bus());
  try {
    PortalSession::start({.consentLimit = 300ms});
    FAIL() << "a session started without an answer";
  } catch (const Error& e) {
    EXPECT_EQ(e.code(), static_cast<int>(PortalFailure::kTimedOut)) << e.message();
  }
  EXPECT_TRUE(eventually([&] { return connections(desktop_.bus()) == before; }));
}

// Mutter stops a remote desktop session only for the program that made it (the portal's
// backend) or for GNOME Shell's "stop sharing", which this desktop lacks: the portal going
// away stands for the desktop's end here.
TEST_F(PortalSessionTest, ThePortalGoingAwayEndsTheSessionAndInputThenFails) {
  const auto session = shared();
  desktop_.stop("xdg-desktop-portal");

  EXPECT_TRUE(eventually([&] { return session->ended(); }, 5s));
  try {
    session->pointerMotionAbsolute({10, 10});
    FAIL() << "input went to an ended session";
  } catch (const Error& e) {
    EXPECT_EQ(e.code(), static_cast<int>(PortalFailure::kEnded));
    EXPECT_EQ(e.message(), "The desktop ended the screen sharing and remote control session.");
  }
}

// This desktop's portal (version 1) cannot remember the answer: no token is read or kept.
TEST_F(PortalSessionTest, APortalWithoutPersistenceNeitherReadsNorKeepsARestoreToken) {
  FakeSecretStore store;
  Keychain keychain(store, "app.tolvin.Tolvin.test");
  const auto session = shared({.consentLimit = 60s, .tokens = &keychain});
  EXPECT_TRUE(session->hasPointer());
  keychain.settle(5s);
  EXPECT_TRUE(store.calls().empty());
}

}  // namespace
}  // namespace tolvin
