/*
 * Runs a private GNOME Wayland session, program by program, and gives tests the environment that
 * puts other programs on it. The constructor works through start(), which spawns a piece, keeps it
 * in pieces_ and polls its readiness check before the next one begins, because later pieces need
 * the sockets and bus names of earlier ones. environment() builds the variables for the pieces and
 * for the test's helper programs alike, from the runtime folder, the layout and the XWayland
 * display that xwaylandFound() records while mutter starts. Destroying a Piece stops its program,
 * which both the destructor and stop() rely on.
 */
#include "support/wayland_desktop.h"

#include <signal.h>

#include <cstdio>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <utility>

namespace tolvin::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr char kWaylandDisplay[] = "tolvin-wayland";
// Each piece's start, on a busy machine; they take well under a second each.
constexpr auto kStartLimit = 20s;
constexpr std::size_t kLogTail = 4096;

const std::string kTests = TOLVIN_TESTS_DIR;

}  // namespace

// A program of the desktop with what it printed (the end of it).
struct WaylandDesktop::Piece {
  std::string name;
  std::shared_ptr<Subprocess> process;
  // Shared with the output callbacks that start() installs, so a chunk that arrives while the
  // piece is being destroyed still has a log to go to.
  std::shared_ptr<std::pair<std::mutex, std::string>> log =
      std::make_shared<std::pair<std::mutex, std::string>>();

  std::string printed() const {
    std::lock_guard lock(log->first);
    return log->second;
  }
  // Asks with SIGTERM first and kills after 5 s, so stopping one piece can block for up to about
  // 10 s. There is no process when the spawn itself threw.
  ~Piece() {
    if (!process) return;
    process->signal(SIGTERM);
    if (!process->waitFor(5s)) {
      process->signal(SIGKILL);
      process->waitFor(5s);
    }
  }
};

WaylandDesktop::WaylandDesktop(Options options)
    : runtime_(dir_.path() / "runtime"),
      layout_(options.layout),
      systemBusOwn_(!options.keyboardLayout.empty()) {
  const X11 x11 = options.x11;
  const auto began = std::chrono::steady_clock::now();
  for (const char* folder : {"runtime", "config", "data", "cache", "state"}) {
    fs::create_directories(dir_.path() / folder);
  }
  if (layout_ == Layout::kLogical) {
    // Read through GSettings' keyfile backend (environment()), as dconf would give it.
    const fs::path settings = dir_.path() / "config" / "glib-2.0" / "settings";
    fs::create_directories(settings);
    std::ofstream(settings / "keyfile")
        << "[org/gnome/mutter]\nexperimental-features=['scale-monitor-framebuffer']\n";
  }
  // The XDG rules want a runtime folder that its owner alone can enter.
  fs::permissions(runtime_, fs::perms::owner_all);
  const std::string address = "unix:path=" + (runtime_ / "bus").string();
  // These two change the test process itself; the pieces get theirs from environment().
  env_.set("DBUS_SESSION_BUS_ADDRESS", address);
  env_.set("XDG_RUNTIME_DIR", runtime_.string());

  start("the session bus (dbus-daemon)",
        {.executable = "/usr/bin/dbus-daemon",
         .args = {"--session", "--nofork", "--nopidfile", "--address=" + address}},
        [&] {
          // The socket file can exist before the daemon accepts connections, so a failed
          // connection just means another try at the next poll.
          if (!fs::exists(runtime_ / "bus")) return false;
          bus_ = g_dbus_connection_new_for_address_sync(
              address.c_str(),
              GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                   G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
              nullptr, nullptr, nullptr);
          return bus_ != nullptr;
        });
  start("the accessibility bus (at-spi-bus-launcher)",
        {.executable = "/usr/libexec/at-spi-bus-launcher", .args = {"--launch-immediately"}},
        [&] { return hasOwner("org.a11y.Bus"); });
  start("PipeWire", {.executable = "/usr/bin/pipewire"},
        [&] { return fs::exists(runtime_ / "pipewire-0"); });
  // No readiness check here: start() returns at once, and an early end is caught by the loop over
  // pieces_ at the end.
  start("WirePlumber", {.executable = "/usr/bin/wireplumber"}, [] { return true; });
  if (systemBusOwn_) {
    // Mutter reads its keymap from the locale service once, as it starts.
    const std::string system = "unix:path=" + (runtime_ / "system_bus").string();
    // This bus runs with --session too: the stock system configuration would not let an ordinary
    // user's program own org.freedesktop.locale1.
    start("the system bus (dbus-daemon)",
          {.executable = "/usr/bin/dbus-daemon",
           .args = {"--session", "--nofork", "--nopidfile", "--address=" + system}},
          [&] {
            if (!fs::exists(runtime_ / "system_bus")) return false;
            systemBus_ = g_dbus_connection_new_for_address_sync(
                system.c_str(),
                GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                     G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                nullptr, nullptr, nullptr);
            return systemBus_ != nullptr;
          });
    start("the locale service (fake_locale1.py)",
          {.executable = "/usr/bin/python3",
           .args = {kTests + "/support/fake_locale1.py", options.keyboardLayout,
                    options.keyboardVariant, options.keyboardOptions}},
          [&] { return hasOwner(systemBus_, "org.freedesktop.locale1"); });
  }
  std::vector<std::string> mutter = {"--headless", "--wayland",
                                     std::string("--wayland-display=") + kWaylandDisplay};
  for (int i = 0; i < options.monitors; ++i) {
    mutter.push_back("--virtual-monitor");
    mutter.push_back(std::to_string(kWidth) + "x" + std::to_string(kHeight));
  }
  if (x11 == X11::kNone) mutter.push_back("--no-x11");
  start("mutter",
        {.executable = "/usr/bin/mutter",
         .args = mutter,
         // A window that just appeared is otherwise scaled up from half its size for a
         // moment, and a click then lands where the shrunken window's point was.
         .environment = std::vector<std::string>{"MUTTER_DEBUG_DISABLE_ANIMATIONS=1"}},
        [&] {
          // start() adds the piece to pieces_ before it polls, so back() is mutter here. With
          // XWayland wanted, this check also fills xDisplay_ and xAuthority_, which the portals
          // started next receive through environment().
          return fs::exists(runtime_ / kWaylandDisplay) &&
                 hasOwner("org.gnome.Mutter.RemoteDesktop") &&
                 hasOwner("org.gnome.Mutter.ScreenCast") &&
                 (x11 == X11::kNone || xwaylandFound(pieces_.back()->process->pid()));
        });
  start("xdg-desktop-portal-gnome", {.executable = "/usr/libexec/xdg-desktop-portal-gnome"},
        [&] { return hasOwner("org.freedesktop.impl.portal.desktop.gnome"); });
  start("xdg-desktop-portal", {.executable = "/usr/libexec/xdg-desktop-portal"},
        [&] { return hasOwner("org.freedesktop.portal.Desktop"); });
  // Each piece was checked only while it was starting; one that was ready and then died would
  // otherwise show up later as an unrelated test failure.
  for (const auto& piece : pieces_) {
    if (!piece->process->running()) {
      throw std::runtime_error("the Wayland test desktop: " + piece->name +
                               " ended while the rest started; it printed:\n" + piece->printed());
    }
  }
  startTime_ = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - began);
}

// The connections are released before their buses end. Popping from the back then stops the
// portals before mutter and the session bus last, each one waited for before the next.
WaylandDesktop::~WaylandDesktop() {
  if (bus_ != nullptr) g_object_unref(bus_);
  if (systemBus_ != nullptr) g_object_unref(systemBus_);
  while (!pieces_.empty()) pieces_.pop_back();
}

// The result depends on when it is called: until xwaylandFound() has filled xDisplay_, DISPLAY is
// removed, so that no piece reaches the X server the tests run on; afterwards it names mutter's
// XWayland.
std::vector<std::string> WaylandDesktop::environment() const {
  const fs::path& d = dir_.path();
  std::vector<std::pair<std::string, std::string>> set = {
      {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (runtime_ / "bus").string()},
      {"XDG_RUNTIME_DIR", runtime_.string()},
      {"XDG_CONFIG_HOME", (d / "config").string()},
      {"XDG_DATA_HOME", (d / "data").string()},
      {"XDG_CACHE_HOME", (d / "cache").string()},
      {"XDG_STATE_HOME", (d / "state").string()},
      {"XDG_CURRENT_DESKTOP", "GNOME"},
      {"XDG_SESSION_TYPE", "wayland"},
      {"WAYLAND_DISPLAY", kWaylandDisplay},
      {"GSETTINGS_BACKEND", layout_ == Layout::kLogical ? "keyfile" : "memory"}};
  if (systemBusOwn_) {
    set.emplace_back("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + (runtime_ / "system_bus").string());
  }
  // Inherited values of these would lead a program to another accessibility bus, Wayland
  // connection or GDK backend than this desktop's.
  std::vector<std::string> unset = {"AT_SPI_BUS_ADDRESS", "WAYLAND_SOCKET", "GDK_BACKEND"};
  if (xDisplay_.empty()) {
    unset.push_back("DISPLAY");
  } else {
    set.emplace_back("DISPLAY", xDisplay_);
    set.emplace_back("XAUTHORITY", xAuthority_);
  }
  return environmentWith(set, unset);
}

// Returns once ready() holds. Throws with the piece's last output when the program ends first or
// kStartLimit passes; the piece is in pieces_ by then, so it is stopped along with the others.
void WaylandDesktop::start(const std::string& name, SpawnOptions options,
                           const std::function<bool()>& ready) {
  auto piece = std::make_unique<Piece>();
  piece->name = name;
  const auto keep = [log = piece->log](std::string_view chunk) {
    std::lock_guard lock(log->first);
    log->second += chunk;
    // Keeps the newest bytes: with 4000 held, a chunk of 200 makes 4200 and the first 104 go.
    if (log->second.size() > kLogTail) log->second.erase(0, log->second.size() - kLogTail);
  };
  std::vector<std::string> environment = this->environment();
  if (options.environment) {
    environment.insert(environment.end(), options.environment->begin(), options.environment->end());
  }
  options.environment = std::move(environment);
  options.ownProcessGroup = true;
  options.onOutput = keep;
  options.onErrorOutput = keep;
  piece->process = Subprocess::spawn(std::move(options));
  // Refers to the Piece on the heap, so it stays valid when the pointer moves into pieces_.
  Piece& started = *piece;
  pieces_.push_back(std::move(piece));
  const auto deadline = std::chrono::steady_clock::now() + kStartLimit;
  while (!ready()) {
    if (!started.process->running() || std::chrono::steady_clock::now() > deadline) {
      // Gives the program's last output time to arrive, as it often holds the reason for the
      // failure.
      started.process->waitForOutput(1s);
      throw std::runtime_error(
          "the Wayland test desktop: " + name +
          (started.process->running() ? " did not start in time" : " ended at its start") +
          "; it printed:\n" + started.printed());
    }
    std::this_thread::sleep_for(20ms);  // another program's start, not a timed behaviour
  }
}

// XWayland, which mutter starts as a child of its own, names its display and the
// authorization file its clients need in its arguments.
bool WaylandDesktop::xwaylandFound(int compositor) {
  // Looks for a process named Xwayland whose parent is the compositor, so the XWayland of another
  // session on the machine is passed over. Returns false until its arguments, authorization file
  // and socket are all there; start() then calls it again.
  for (const auto& entry : fs::directory_iterator("/proc")) {
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    // Entries that are not processes, and processes that ended during the scan, give no line.
    if (!std::getline(stat, line)) continue;
    // The name stands in parentheses and may itself hold spaces or parentheses, so the fields are
    // counted from the last one. In "4321 (Xwayland) S 4300 ..." the text from close + 2 starts at
    // "S", giving state S and parent 4300.
    const std::size_t close = line.rfind(')');
    if (close == std::string::npos || line.find("(Xwayland)") == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    std::string state;
    int parent = 0;
    if (!(rest >> state >> parent) || parent != compositor) continue;
    std::ifstream cmdline(entry.path() / "cmdline");
    std::vector<std::string> args;
    // The kernel separates the arguments with NUL bytes.
    for (std::string arg; std::getline(cmdline, arg, '\0');) args.push_back(arg);
    for (std::size_t i = 1; i < args.size(); ++i) {
      // An argument ":1" is the display, and its socket is then looked for as X1.
      if (args[i].rfind(':', 0) == 0) xDisplay_ = args[i];
      if (args[i] == "-auth" && i + 1 < args.size()) xAuthority_ = args[i + 1];
    }
    // Its socket is there once it listens (mutter made it before starting XWayland).
    return !xDisplay_.empty() && !xAuthority_.empty() && fs::exists(xAuthority_) &&
           fs::exists("/tmp/.X11-unix/X" + xDisplay_.substr(1));
  }
  return false;
}

// Asks the bus daemon itself, which does not start the service by asking. A failed call or no
// answer in 5 s counts as not owned, so a poll simply tries again.
bool WaylandDesktop::hasOwner(GDBusConnection* bus, const char* name) {
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
      g_variant_new("(s)", name), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
      nullptr);
  if (reply == nullptr) return false;
  // Must be a gboolean: g_variant_get writes an int-sized value, which would overrun a bool.
  gboolean owned = FALSE;
  g_variant_get(reply, "(b)", &owned);
  g_variant_unref(reply);
  return owned;
}

// Returns while the helper is still running; its error output goes to the test's own. The
// precision in the format is needed because a string_view need not end in NUL.
std::shared_ptr<Subprocess> WaylandDesktop::answerConsent(Consent consent, int monitor) const {
  return Subprocess::spawn(
      {.executable = "/usr/bin/python3",
       .args = {kTests + "/support/portal_consent.py",
                consent == Consent::kShare ? "share" : "refuse", "20", std::to_string(monitor)},
       .environment = environment(),
       .onErrorOutput = [](std::string_view text) {
         std::fprintf(stderr, "%.*s", int(text.size()), text.data());
       }});
}

// Passes the scale and one "x,y" argument per place, such as "1920,0", to the helper and reads
// back what it printed. Output and errors share one string so that the exception can show both.
double WaylandDesktop::arrangeMonitors(double scale,
                                       const std::vector<std::pair<int, int>>& places) const {
  std::vector<std::string> args = {kTests + "/support/mutter_monitors.py", std::to_string(scale)};
  for (const auto& [x, y] : places) args.push_back(std::to_string(x) + "," + std::to_string(y));
  std::string said;
  const auto keep = [&said](std::string_view text) { said += text; };
  const auto program = Subprocess::spawn({.executable = "/usr/bin/python3",
                                          .args = std::move(args),
                                          .environment = environment(),
                                          .onOutput = keep,
                                          .onErrorOutput = keep});
  const auto status = program->waitFor(20s);
  // The program's end does not mean that its output has all been read, and said is used from here
  // on.
  program->waitForOutput(5s);
  if (!status || status->code != 0) {
    throw std::runtime_error("mutter did not take the monitors' layout: " + said);
  }
  std::istringstream lines(said);
  int x = 0, y = 0;
  double applied = 0;
  // The third number is the scale: "0 0 1.5" returns 1.5. Output without three leading numbers
  // returns 0.
  lines >> x >> y >> applied;
  return applied;
}

std::unique_ptr<TestWindow> WaylandDesktop::witness(int monitor) const {
  auto env = environment();
  // environment() removed any inherited GDK_BACKEND, so this is the one entry.
  env.push_back("GDK_BACKEND=wayland");
  return TestWindow::running(SpawnOptions{
      .executable = "/usr/bin/python3",
      .args = {kTests + "/support/wayland_witness.py", "--monitor", std::to_string(monitor)},
      .environment = std::move(env)});
}

// Takes the exact name given to start(), such as "mutter". Erasing the piece runs its destructor,
// so this returns after the program was signalled and waited for; the other pieces are left
// running.
void WaylandDesktop::stop(const std::string& piece) {
  for (auto it = pieces_.begin(); it != pieces_.end(); ++it) {
    if ((*it)->name == piece) {
      pieces_.erase(it);
      return;
    }
  }
  throw std::invalid_argument("the Wayland test desktop has no piece " + piece);
}

}  // namespace tolvin::testing
