/*
 * Runs PageBridge in a web view and checks which pages it listens to and what it passes back to
 * them. Pages come from the fixture's server, opened either at its own origin, as the app, or as
 * localhost on the same port, as another host. Scripts go in through evaluate, and page messages
 * come out as notifier calls or in the installs_ count. An ignored message leaves nothing to wait
 * for, so several tests send an accepted one afterwards and check that it alone arrived. Tests
 * that need a server's replies use FreedesktopNotifier with a test notification server.
 */
#include "web/page_bridge.h"

#include <gio/gio.h>
#include <signal.h>

#include <map>
#include <set>

#include "fakes/fake_notifier.h"
#include "platform/linux/notifier_freedesktop.h"
#include "platform/subprocess.h"
#include "support/notification_server.h"
#include "web/web_view_fixture.h"

namespace tolvin::testing {
namespace {

using namespace std::chrono_literals;

// It has no script of its own, so what a test sees on it comes from the bridge or from evaluate.
const char kPlainPage[] = "<html><body><p>page</p></body></html>";

// An app page holding a frame of another host that tries the channel on its own.
std::string framedPage(int port) {
  // The frame reports to its parent with 'tried', and frameTried then tells the test that the
  // frame's posts have been made.
  return "<html><body><script>window.addEventListener('message', function (e) {"
         " if (e.data === 'tried') window.frameTried = true; });</script>"
         "<iframe src='http://localhost:" +
         std::to_string(port) + "/inner'></iframe></body></html>";
}
// The frame sends one plain message and one with a made-up key, since neither may count. 'tried'
// is posted outside the if, so the parent hears it even when the frame has no handler, and the
// test does not hang on that case.
const char kInnerPage[] =
    "<html><body><script>"
    "var h = window.webkit && window.webkit.messageHandlers && "
    "window.webkit.messageHandlers.tolvin;"
    "if (h) { h.postMessage({type: 'installUpdate'});"
    " h.postMessage({type: 'installUpdate', __tlKey: 'guess'}); }"
    "parent.postMessage('tried', '*');</script></body></html>";

// Serves the pages and owns the bridge under test. As a member of the derived class, bridge_ is
// destroyed before the base fixture's members.
class PageBridgeTest : public WebViewFixture {
 protected:
  PageBridgeTest() {
    server_.add("/", {.body = kPlainPage});
    // The port is written into the page text here, so the base fixture's server must already have
    // its port when this constructor runs.
    server_.add("/framed", {.body = framedPage(server_.port())});
    server_.add("/inner", {.body = kInnerPage});
  }
  std::string appUrl(const std::string& path) { return server_.origin() + path; }
  // Same server and same port as appUrl, so only the host name tells the two sites apart.
  std::string foreignUrl(const std::string& path) {
    return "http://localhost:" + std::to_string(server_.port()) + path;
  }
  void attach(Notifier& notifier, const std::string& permission = "default") {
    // make_unique builds the new bridge before the assignment drops the old one. Without this
    // reset, two bridges would briefly share web_ on a second attach.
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
  // Had the frame's messages counted, this would be more than 1.
  EXPECT_EQ(installs_, 1);

  load(foreignUrl("/"));
  evaluate(
      "new Notification('from elsewhere');"
      "window.webkit.messageHandlers.tolvin.postMessage({type: 'installUpdate'}); 1");
  // The foreign page's messages were posted before this load, so the app page's notification
  // serves as the marker: once it is shown, the earlier ones would have been seen too.
  load(appUrl("/"));
  evaluate("new Notification('Hello', {body: 'World', tag: 'chat'}).id; 1");
  ASSERT_TRUE(runUntil([&] { return !notifier.shown.empty(); }));
  EXPECT_EQ(installs_, 1);
  ASSERT_EQ(notifier.shown.size(), 1u);
  // The tag 'chat' becomes the identifier "tag-chat", by which later notifications replace this
  // one and close() finds it.
  EXPECT_EQ(notifier.shown[0].identifier, "tag-chat");
  EXPECT_EQ(notifier.shown[0].title, "Hello");
  EXPECT_EQ(notifier.shown[0].body, "World");
  EXPECT_FALSE(notifier.shown[0].id.empty());

  // close() removes a tagged notification only.
  evaluate("new Notification('untagged').close(); new Notification('t', {tag: 'chat'}).close(); 1");
  ASSERT_TRUE(runUntil([&] { return !notifier.closed.empty(); }));
  // The untagged close() ran first, so by the time the tagged one arrives it would already be in
  // this list.
  EXPECT_EQ(notifier.closed, std::vector<std::string>{"tag-chat"});
}

// An app page that is slow to come: the web view names it at once, while the page on screen,
// of another host, is still live and posts meanwhile. Its messages are not the app's.
TEST_F(PageBridgeTest, APageOfAnotherHostIsNotHeardWhileAnAppPageLoads) {
  FakeNotifier notifier;
  attach(notifier);
  server_.add("/slow", {.body = kPlainPage});
  // The reply is held back, so the load started below stays unfinished until release().
  server_.hold("/slow");
  load(foreignUrl("/"));
  webkit_web_view_load_uri(web_, appUrl("/slow").c_str());
  // From here the web view's address is the app's while the foreign page still runs, which is the
  // state under test.
  ASSERT_TRUE(runUntil([&] {
    const char* uri = webkit_web_view_get_uri(web_);
    return uri != nullptr && uri == appUrl("/slow");
  }));
  // The script runs in the page on screen; its messages arrive before its answer.
  EXPECT_EQ(evaluate("new Notification('from elsewhere');"
                     "window.webkit.messageHandlers.tolvin.postMessage({type: 'installUpdate'});"
                     "location.host"),
            "localhost:" + std::to_string(server_.port()));
  EXPECT_EQ(installs_, 0);
  EXPECT_TRUE(notifier.shown.empty());

  server_.release();
  // Only after the load ends does evaluate run in the app page. The totals below then hold its one
  // request and one notification, and nothing from before.
  ASSERT_TRUE(runUntil([&] { return !webkit_web_view_is_loading(web_); }));
  evaluate(
      "new Notification('from the app');"
      "window.webkit.messageHandlers.tolvin.postMessage({type: 'installUpdate'}); 1");
  ASSERT_TRUE(runUntil([&] { return installs_ > 0; }));
  EXPECT_EQ(installs_, 1);
  ASSERT_EQ(notifier.shown.size(), 1u);
  EXPECT_EQ(notifier.shown[0].title, "from the app");
}

// The same host on another port is another site (any local user can listen on 127.0.0.1):
// its notifications and its requests to install are not the app's.
TEST_F(PageBridgeTest, APageOnAnotherPortOfTheHostIsNotHeard) {
  FakeNotifier notifier;
  attach(notifier);
  PageServer other;
  other.add("/", {.body = kPlainPage});
  load(other.origin() + "/");
  evaluate(
      "new Notification('from another port');"
      "window.webkit.messageHandlers.tolvin.postMessage({type: 'installUpdate'}); 1");
  load(appUrl("/"));
  evaluate("new Notification('from the app'); 1");
  // The other server differs from the app's in its port. If its page had been heard, two
  // notifications would be shown and installs_ would be 1.
  ASSERT_TRUE(runUntil([&] { return !notifier.shown.empty(); }));
  EXPECT_EQ(installs_, 0);
  ASSERT_EQ(notifier.shown.size(), 1u);
  EXPECT_EQ(notifier.shown[0].title, "from the app");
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
  // One more round trip before the count is read, so that anything recorded in between is
  // included.
  evaluate("1");
  EXPECT_EQ(evaluate("window.caught.length"), 0);
}

TEST_F(PageBridgeTest, PageSeesTheAnnouncedVersionExactly) {
  FakeNotifier notifier;
  attach(notifier);
  load(appUrl("/"));
  // Each part could break a string pasted into a script: both kinds of quote, the backslash, a
  // closing script tag, and U+2028, which older JavaScript treats as a line end inside a string
  // literal.
  const std::string version = "2.0 \"quoted\" 'single' back\\slash </script> line\u2028sep";
  // The listener must be in place before announceUpdate, because an event is not repeated for
  // listeners added later.
  evaluate(
      "window.seen = []; window.addEventListener('tolvin:update-ready',"
      " function (e) { window.seen.push(e.detail.version); }); 1");
  bridge_->announceUpdate(version);
  ASSERT_TRUE(runUntil([&] { return evaluate("window.seen.length") == 1; }));
  EXPECT_EQ(evaluate("window.seen[0]"), version);
  // The version is also kept on window, where page code that missed the event can still read it.
  EXPECT_EQ(evaluate("window.__tlUpdateReady.version"), version);

  // A page loaded later learns of it once it has finished.
  load(appUrl("/"));
  EXPECT_EQ(evaluate("window.__tlUpdateReady === undefined"), true);
  // A new load starts with a fresh window, so the bridge has to remember the version and set it
  // again. The test makes this call itself, and the undefined check before it shows that loading
  // alone does not.
  bridge_->appPageFinished();
  ASSERT_TRUE(runUntil([&] { return evaluate("window.__tlUpdateReady !== undefined") == true; }));
  EXPECT_EQ(evaluate("window.__tlUpdateReady.version"), version);
}

TEST_F(PageBridgeTest, TaggedNotificationsReplaceEachOtherAndTheClickReachesTheLatest) {
  testing::NotificationServer server;
  FreedesktopNotifier notifier("Tolvin");
  attach(notifier, "granted");
  // The notifier knows nothing of the bridge, so the test connects the two. A click travels from
  // the server through the notifier and the bridge to the page.
  notifier.setOnClick([this](std::optional<std::string> id) { bridge_->notificationClicked(id); });
  int shownWindow = 0;
  bridge_->setOnShowWindow([&] { ++shownWindow; });
  load(appUrl("/"));
  // The second notification is made without new, which must work as well. It shares the tag, so
  // the first one's onclick must never run.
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
  // In the desktop notification protocol 0 means a new notification, and any other value names the
  // one to replace.
  EXPECT_EQ(notifies[0].replaces, 0u);
  EXPECT_NE(notifies[1].replaces, 0u);
  const auto showing = server.showing();
  ASSERT_EQ(showing.size(), 1u);
  EXPECT_EQ(showing.begin()->second, "Second");

  server.click(showing.begin()->first);
  ASSERT_TRUE(runUntil([&] { return evaluate("window.clicks.length") == 2; }));
  // Both kinds of handler run once, in the order they were set, and the event's type is "click".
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
  // Both runs start from "denied", so "granted" in the first can only come from asking, not from
  // the value given to attach.
  for (const Case& c : {Case{true, "granted"}, Case{false, "denied"}}) {
    SCOPED_TRACE(c.answer);
    // Declared before the notifier, so the server is already running when the notifier is made and
    // outlives it in each round.
    std::optional<testing::NotificationServer> server;
    if (c.serverRunning) server.emplace();
    FreedesktopNotifier notifier("Tolvin");
    attach(notifier, "denied");
    load(appUrl("/"));
    EXPECT_EQ(evaluate("Notification.permission"), "denied");
    // The first request uses both the callback and the promise, the second only the promise. That
    // makes two answers but one callback.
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
