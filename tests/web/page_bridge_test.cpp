#include "web/page_bridge.h"

#include <gio/gio.h>
#include <signal.h>

#include <map>
#include <set>

#include "fakes/fake_notifier.h"
#include "platform/linux/notifier_libnotify.h"
#include "platform/subprocess.h"
#include "web/web_view_fixture.h"

namespace tolvin::testing {
namespace {

using namespace std::chrono_literals;

const char kPlainPage[] = "<html><body><p>page</p></body></html>";

// An app page holding a frame of another host that tries the channel on its own.
std::string framedPage(int port) {
  return "<html><body><script>window.addEventListener('message', function (e) {"
         " if (e.data === 'tried') window.frameTried = true; });</script>"
         "<iframe src='http://localhost:" +
         std::to_string(port) + "/inner'></iframe></body></html>";
}
const char kInnerPage[] =
    "<html><body><script>"
    "var h = window.webkit && window.webkit.messageHandlers && "
    "window.webkit.messageHandlers.tolvin;"
    "if (h) { h.postMessage({type: 'installUpdate'});"
    " h.postMessage({type: 'installUpdate', __tlKey: 'guess'}); }"
    "parent.postMessage('tried', '*');</script></body></html>";

class PageBridgeTest : public WebViewFixture {
 protected:
  PageBridgeTest() {
    server_.add("/", {.body = kPlainPage});
    server_.add("/framed", {.body = framedPage(server_.port())});
    server_.add("/inner", {.body = kInnerPage});
  }
  std::string appUrl(const std::string& path) { return server_.origin() + path; }
  std::string foreignUrl(const std::string& path) {
    return "http://localhost:" + std::to_string(server_.port()) + path;
  }
  void attach(Notifier& notifier, const std::string& permission = "default") {
    bridge_.reset();  // one bridge per web view
    bridge_ = std::make_unique<PageBridge>(web_, server_.origin(), permission, notifier);
    bridge_->setOnInstallUpdate([this] { ++installs_; });
  }

  std::unique_ptr<PageBridge> bridge_;
  int installs_ = 0;
};

TEST_F(PageBridgeTest, MessagesAreTakenOnlyFromTheMainFrameOfAnAppPage) {
  FakeNotifier notifier;
  attach(notifier);
  load(appUrl("/framed"));
  ASSERT_TRUE(runUntil([&] { return evaluate("window.frameTried === true") == true; }));
  // Messages of one page arrive in order: the frame's two came before this one.
  evaluate("window.webkit.messageHandlers.tolvin.postMessage({type: 'installUpdate'}); 1");
  ASSERT_TRUE(runUntil([&] { return installs_ > 0; }));
  EXPECT_EQ(installs_, 1);

  load(foreignUrl("/"));
  evaluate(
      "new Notification('from elsewhere');"
      "window.webkit.messageHandlers.tolvin.postMessage({type: 'installUpdate'}); 1");
  load(appUrl("/"));
  evaluate("new Notification('Hello', {body: 'World', tag: 'chat'}).id; 1");
  ASSERT_TRUE(runUntil([&] { return !notifier.shown.empty(); }));
  EXPECT_EQ(installs_, 1);
  ASSERT_EQ(notifier.shown.size(), 1u);
  EXPECT_EQ(notifier.shown[0].identifier, "tag-chat");
  EXPECT_EQ(notifier.shown[0].title, "Hello");
  EXPECT_EQ(notifier.shown[0].body, "World");
  EXPECT_FALSE(notifier.shown[0].id.empty());

  // close() removes a tagged notification only.
  evaluate("new Notification('untagged').close(); new Notification('t', {tag: 'chat'}).close(); 1");
  ASSERT_TRUE(runUntil([&] { return !notifier.closed.empty(); }));
  EXPECT_EQ(notifier.closed, std::vector<std::string>{"tag-chat"});
}

TEST_F(PageBridgeTest, PageReplacingBuiltInsNeverSeesTheKey) {
  FakeNotifier notifier;
  attach(notifier);
  load(foreignUrl("/"));
  // Everything a wrapper might call on a message, replaced to record what passes through.
  evaluate(
      "window.caught = [];"
      "var keep = function (a) { try { if (JSON.stringify(a).indexOf('__tlKey') >= 0)"
      " window.caught.push(a); } catch (e) {} };"
      "var isArray = Array.isArray, rapply = Reflect.apply, slice = Array.prototype.slice;"
      "Function.prototype.call = function (t, a) { keep(a);"
      " return rapply(this, t, rapply(slice, arguments, [1])); };"
      "Array.isArray = function (a) { keep(a); return isArray(a); };"
      "Reflect.apply = function (f, t, a) { keep(a); return rapply(f, t, a); };"
      "new Notification('x'); window.webkit.messageHandlers.tolvin.postMessage({type: 't'});"
      "1");
  evaluate("1");
  EXPECT_EQ(evaluate("window.caught.length"), 0);
}

TEST_F(PageBridgeTest, PageSeesTheAnnouncedVersionExactly) {
  FakeNotifier notifier;
  attach(notifier);
  load(appUrl("/"));
  const std::string version = "2.0 \"quoted\" 'single' back\\slash </script> line\u2028sep";
  evaluate(
      "window.seen = []; window.addEventListener('tolvin:update-ready',"
      " function (e) { window.seen.push(e.detail.version); }); 1");
  bridge_->announceUpdate(version);
  ASSERT_TRUE(runUntil([&] { return evaluate("window.seen.length") == 1; }));
  EXPECT_EQ(evaluate("window.seen[0]"), version);
  EXPECT_EQ(evaluate("window.__tlUpdateReady.version"), version);

  // A page loaded later learns of it once it has finished.
  load(appUrl("/"));
  EXPECT_EQ(evaluate("window.__tlUpdateReady === undefined"), true);
  bridge_->appPageFinished();
  ASSERT_TRUE(runUntil([&] { return evaluate("window.__tlUpdateReady !== undefined") == true; }));
  EXPECT_EQ(evaluate("window.__tlUpdateReady.version"), version);
}

// python3-dbusmock's notification server on the test session bus.
class NotificationServer {
 public:
  NotificationServer() {
    process_ =
        Subprocess::spawn({.executable = "/usr/bin/python3",
                           .args = {"-m", "dbusmock", "--template", "notification_daemon", "-p",
                                    R"({"capabilities": "actions body body-markup"})"}});
    GError* error = nullptr;
    bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (bus_ == nullptr) throw std::runtime_error("no session bus");
    const bool up = WebViewFixture::runUntil([&] { return owned(); }, 20s);
    if (!up) throw std::runtime_error("the notification server did not start");
  }
  ~NotificationServer() {
    process_->signal(SIGTERM);
    process_->waitFor(5s);
    WebViewFixture::runUntil([&] { return !owned(); }, 5s);
    g_object_unref(bus_);
  }

  struct Call {
    std::string method;
    GVariant* args;  // owned by the list
  };
  // The Notify and CloseNotification calls so far, as (method, summary or id, replaces id).
  struct Notify {
    std::uint32_t replaces;
    std::string summary;
  };
  std::vector<Notify> notifies() const {
    std::vector<Notify> found;
    forEachCall([&](const std::string& method, GVariant* args) {
      if (method != "Notify") return;
      GVariant* replaces = g_variant_get_child_value(args, 1);
      GVariant* summary = g_variant_get_child_value(args, 3);
      GVariant* r = g_variant_get_variant(replaces);
      GVariant* s = g_variant_get_variant(summary);
      found.push_back({g_variant_get_uint32(r), g_variant_get_string(s, nullptr)});
      g_variant_unref(r), g_variant_unref(s), g_variant_unref(replaces), g_variant_unref(summary);
    });
    return found;
  }
  // What the server shows, replayed from its calls as a server keeps it: Notify with a
  // replaces id takes that notification's place, each other one gets the next id.
  std::map<std::uint32_t, std::string> showing() const {
    std::map<std::uint32_t, std::string> shown;
    std::uint32_t next = 1;
    for (const auto& n : notifies()) shown[n.replaces != 0 ? n.replaces : next++] = n.summary;
    forEachCall([&](const std::string& method, GVariant* args) {
      if (method != "CloseNotification") return;
      GVariant* id = g_variant_get_child_value(args, 0);
      GVariant* v = g_variant_get_variant(id);  // the server takes an int32 here
      shown.erase(static_cast<std::uint32_t>(g_variant_get_int32(v)));
      g_variant_unref(v), g_variant_unref(id);
    });
    return shown;
  }
  // The person clicks the notification with this server id.
  void click(std::uint32_t id) {
    GVariantBuilder args;
    g_variant_builder_init(&args, G_VARIANT_TYPE("av"));
    g_variant_builder_add(&args, "v", g_variant_new_uint32(id));
    g_variant_builder_add(&args, "v", g_variant_new_string("default"));
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        bus_, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
        "org.freedesktop.DBus.Mock", "EmitSignal",
        g_variant_new("(sssav)", "org.freedesktop.Notifications", "ActionInvoked", "us", &args),
        nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    ASSERT_NE(reply, nullptr) << error->message;
    g_variant_unref(reply);
  }

 private:
  bool owned() const {
    GVariant* reply = g_dbus_connection_call_sync(
        bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "NameHasOwner", g_variant_new("(s)", "org.freedesktop.Notifications"),
        G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (reply == nullptr) return false;
    gboolean has = FALSE;
    g_variant_get(reply, "(b)", &has);
    g_variant_unref(reply);
    return has;
  }
  void forEachCall(const std::function<void(const std::string&, GVariant*)>& each) const {
    GVariant* reply = g_dbus_connection_call_sync(
        bus_, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
        "org.freedesktop.DBus.Mock", "GetCalls", nullptr, G_VARIANT_TYPE("(a(tsav))"),
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (reply == nullptr) return;
    GVariant* calls = g_variant_get_child_value(reply, 0);
    for (gsize i = 0; i < g_variant_n_children(calls); ++i) {
      GVariant* call = g_variant_get_child_value(calls, i);
      GVariant* method = g_variant_get_child_value(call, 1);
      GVariant* args = g_variant_get_child_value(call, 2);
      each(g_variant_get_string(method, nullptr), args);
      g_variant_unref(args), g_variant_unref(method), g_variant_unref(call);
    }
    g_variant_unref(calls);
    g_variant_unref(reply);
  }

  std::shared_ptr<Subprocess> process_;
  GDBusConnection* bus_ = nullptr;
};

TEST_F(PageBridgeTest, TaggedNotificationsReplaceEachOtherAndTheClickReachesTheLatest) {
  NotificationServer server;
  LibnotifyNotifier notifier("Tolvin");
  attach(notifier, "granted");
  notifier.setOnClick([this](std::optional<std::string> id) { bridge_->notificationClicked(id); });
  int shownWindow = 0;
  bridge_->setOnShowWindow([&] { ++shownWindow; });
  load(appUrl("/"));
  evaluate(
      "window.clicks = [];"
      "var first = new Notification('First', {tag: 'chat'});"
      "first.onclick = function () { window.clicks.push('first'); };"
      "var second = Notification('Second', {tag: 'chat', body: 'b'});"
      "second.onclick = function (e) { window.clicks.push('second:' + e.type); };"
      "second.addEventListener('click', function () { window.clicks.push('listener'); });"
      "1");
  ASSERT_TRUE(runUntil([&] { return server.notifies().size() == 2; }));
  const auto notifies = server.notifies();
  EXPECT_EQ(notifies[0].replaces, 0u);
  EXPECT_NE(notifies[1].replaces, 0u);
  const auto showing = server.showing();
  ASSERT_EQ(showing.size(), 1u);
  EXPECT_EQ(showing.begin()->second, "Second");

  server.click(showing.begin()->first);
  ASSERT_TRUE(runUntil([&] { return evaluate("window.clicks.length") == 2; }));
  EXPECT_EQ(evaluate("window.clicks"), Json({"second:click", "listener"}));
  EXPECT_EQ(shownWindow, 1);

  // Closing by tag takes it off the server.
  evaluate("second.close(); 1");
  ASSERT_TRUE(runUntil([&] { return server.showing().empty(); }));
}

TEST_F(PageBridgeTest, PermissionReadsAsGivenUntilTheServerAnswers) {
  struct Case {
    bool serverRunning;
    std::string answer;
  };
  for (const Case& c : {Case{true, "granted"}, Case{false, "denied"}}) {
    SCOPED_TRACE(c.answer);
    std::optional<NotificationServer> server;
    if (c.serverRunning) server.emplace();
    LibnotifyNotifier notifier("Tolvin");
    attach(notifier, "denied");
    load(appUrl("/"));
    EXPECT_EQ(evaluate("Notification.permission"), "denied");
    evaluate(
        "window.answers = []; window.callbacks = [];"
        "Notification.requestPermission(function (v) { window.callbacks.push(v); })"
        ".then(function (v) { window.answers.push(v); });"
        "Notification.requestPermission().then(function (v) { window.answers.push(v); }); 1");
    ASSERT_TRUE(runUntil([&] { return evaluate("window.answers.length") == 2; }));
    EXPECT_EQ(evaluate("window.answers"), Json({c.answer, c.answer}));
    EXPECT_EQ(evaluate("window.callbacks"), Json({c.answer}));
    EXPECT_EQ(evaluate("Notification.permission"), c.answer);
  }
}

}  // namespace
}  // namespace tolvin::testing
