// The local service over real HTTP: sign-in session, pairing, long poll, results, console,
// and the admin key.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "agent/device_agent.h"
#include "platform/http.h"
#include "routes.h"
#include "support/devservice_process.h"
#include "support/temp_dir.h"

namespace tolvin {
namespace {

using namespace std::chrono_literals;

// Each call makes its own Http and sends just the headers it is given, so a test acts as a
// signed-in person, a device or a stranger purely by what it passes in `headers`. The status is
// returned unchecked, which leaves refusals such as 401 and 404 for the caller to expect.
HttpResponse call(const std::string& method, const std::string& url,
                  std::vector<std::pair<std::string, std::string>> headers,
                  std::optional<std::string> body = std::nullopt) {
  HttpRequest r;
  r.method = method;
  r.url = url;
  r.headers = std::move(headers);
  r.body = std::move(body);
  r.timeout = 10s;
  r.followRedirects = false;  // the sign-in's redirects are part of what is checked
  return Http().perform(r);
}

// The credentials build on one another, so the order matters: signing in gives the cookie, the
// cookie pairs the device, pairing gives the token, and the token polls and posts results.
// Deleting the device comes last because it ends the token that the earlier steps use.
TEST(DevServiceTest, SignInPairPollAndConsole) {
  testing::TempDir dir;
  testing::DevServiceProcess service(dir.path(), 0.2);
  const std::string o = service.origin();

  EXPECT_EQ(call("GET", o + "/settings", {}).status, 302);  // sent to sign in
  // Without a session a page redirects to the sign-in, while an API path answers 401.
  EXPECT_EQ(call("GET", o + "/api/auth/get-session", {}).status, 401);
  const HttpResponse signedIn =
      call("POST", o + "/signin", {{"content-type", "application/x-www-form-urlencoded"}},
           "user=alice&next=%2Fsettings");
  EXPECT_EQ(signedIn.status, 302);
  EXPECT_EQ(signedIn.headers.at("location"), "/settings");
  const std::string setCookie = signedIn.headers.at("set-cookie");
  // Keeps the name=value pair and drops the attributes: "a=b; HttpOnly" becomes "a=b", the form a
  // Cookie request header takes. With no ';' the whole string is kept.
  const std::string cookie = setCookie.substr(0, setCookie.find(';'));
  EXPECT_NE(setCookie.find("HttpOnly"), std::string::npos);

  EXPECT_EQ(call("GET", o + "/settings", {{"cookie", cookie}}).status, 200);
  const Json session =
      Json::parse(call("GET", o + "/api/auth/get-session", {{"cookie", cookie}}).body);
  EXPECT_EQ(session["user"]["id"], "alice");

  const HttpResponse paired = call("POST", o + "/api/devices/pair-session",
                                   {{"cookie", cookie}, {"content-type", "application/json"}},
                                   R"({"name":"box","platform":"Linux"})");
  ASSERT_EQ(paired.status, 200);
  const std::string token = Json::parse(paired.body)["token"];
  const std::string deviceId = Json::parse(paired.body)["deviceId"];
  const std::vector<std::pair<std::string, std::string>> auth = {
      {"authorization", "Bearer " + token}};

  // Has to run before anything is queued, since a waiting command would be answered with 200
  // instead of 204.
  EXPECT_EQ(call("GET", o + "/api/devices/poll", auth).status, 204);  // held, then nothing
  EXPECT_EQ(call("GET", o + "/api/devices/poll", {{"authorization", "Bearer nope"}}).status, 401);

  // The console queues for the signed-in person's own devices only.
  const HttpResponse queued = call("POST", o + "/console/commands",
                                   {{"cookie", cookie}, {"content-type", "application/json"}},
                                   Json{{"deviceId", deviceId}, {"action", "wait"}}.dump());
  ASSERT_EQ(queued.status, 200);
  const std::string id = Json::parse(queued.body)["id"];
  // The same request as above without the cookie, so the missing session is the one reason left
  // for a refusal.
  EXPECT_EQ(call("POST", o + "/console/commands", {{"content-type", "application/json"}},
                 Json{{"deviceId", deviceId}, {"action", "wait"}}.dump())
                .status,
            401);

  // The id ties the steps together: the console returned it when queueing, the poll must hand out
  // the same one, and the result is posted under it.
  const Json polled = Json::parse(call("GET", o + "/api/devices/poll", auth).body);
  EXPECT_EQ(polled["command"]["id"], id);
  EXPECT_EQ(polled["command"]["action"], "wait");
  EXPECT_EQ(call("POST", o + "/api/devices/result", auth,
                 Json{{"id", id}, {"ok", true}, {"result", {{"ok", true}}}}.dump())
                .status,
            200);
  const Json state = Json::parse(call("GET", o + "/console/state", {{"cookie", cookie}}).body);
  EXPECT_EQ(state["commands"][0]["ok"], true);
  EXPECT_NE(call("GET", o + "/console", {{"cookie", cookie}}).body.find("<h1>Console"),
            std::string::npos);

  // Admin calls need the key.
  EXPECT_EQ(call("GET", o + "/admin/state", {}).status, 401);
  // This token was accepted for the result just above, so the 401 shows that a valid device token
  // does not count as the admin key.
  EXPECT_EQ(call("GET", o + "/admin/state", {{"authorization", "Bearer " + token}}).status, 401);
  EXPECT_EQ(service.admin("DELETE", "/admin/devices/" + deviceId, nullptr)["ok"], true);
  // The token that polled successfully before is refused once its device is deleted.
  EXPECT_EQ(call("GET", o + "/api/devices/poll", auth).status, 401);
}

// A session cookie for a newly signed-in person.
std::string signIn(const std::string& origin, const std::string& user) {
  // `user` goes into the form body as it stands, so it must need no URL encoding: an '&' in it
  // would start another field. A reply without a cookie makes at() throw, which fails the test.
  const HttpResponse r =
      call("POST", origin + "/signin", {{"content-type", "application/x-www-form-urlencoded"}},
           "user=" + user);
  const std::string setCookie = r.headers.at("set-cookie");
  return setCookie.substr(0, setCookie.find(';'));
}

TEST(DevServiceTest, APersonReachesOnlyTheirOwnDevices) {
  testing::TempDir dir;
  testing::DevServiceProcess service(dir.path(), 0.2);
  const std::string o = service.origin();
  const std::string alice = signIn(o, "alice");
  const std::string bob = signIn(o, "bob");
  const std::string alicesDevice =
      service.admin("POST", "/admin/devices", {{"user", "alice"}, {"name", "desk"}})["deviceId"];
  // Queued before bob tries anything, so alice has both a device and a command that could leak to
  // him.
  const std::string queued = service.admin(
      "POST", "/admin/commands", {{"deviceId", alicesDevice}, {"action", "screenshot"}})["id"];

  // Someone else's device and one that does not exist must get the same 404, so the answer does
  // not tell bob which ids are real.
  for (const std::string& device : {alicesDevice, std::string("no-such-device")}) {
    const HttpResponse r = call("POST", o + "/console/commands",
                                {{"cookie", bob}, {"content-type", "application/json"}},
                                Json{{"deviceId", device}, {"action", "screenshot"}}.dump());
    EXPECT_EQ(r.status, 404) << device;
  }
  const Json bobSees = Json::parse(call("GET", o + "/console/state", {{"cookie", bob}}).body);
  // Searching the whole dump catches the id in any field. Finding it in alice's state below shows
  // that the console does list device ids, so its absence here means something.
  EXPECT_EQ(bobSees.dump().find(alicesDevice), std::string::npos) << bobSees.dump();
  EXPECT_EQ(bobSees.dump().find(queued), std::string::npos) << bobSees.dump();
  const Json aliceSees = Json::parse(call("GET", o + "/console/state", {{"cookie", alice}}).body);
  EXPECT_NE(aliceSees.dump().find(alicesDevice), std::string::npos);
  // Nothing of bob's attempts reached alice's queue.
  const Json all = service.admin("GET", "/admin/state", nullptr);
  // The one command is the screenshot queued through the admin call; a refused attempt that was
  // queued all the same would make it 2 or 3.
  EXPECT_EQ(all["commands"].size(), 1u) << all.dump();
}

// An agent that goes away while its poll is held (killed, restarted, its network gone) leaves
// the service writing the next command to a closed connection: that command is not lost but
// goes to the agent's next poll.
TEST(DevServiceTest, ACommandHandedToAPollWhoseClientHasGoneGoesToTheNextPoll) {
  testing::TempDir dir;
  testing::DevServiceProcess service(dir.path(), 5);
  const std::string o = service.origin();
  const Json device = service.admin("POST", "/admin/devices", {{"user", "alice"}});
  const std::string token = device["token"];

  // A bare socket, because call() returns only once the reply is in, and this client has to leave
  // while its poll is still open.
  const int client = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(client, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(std::stoi(o.substr(o.rfind(':') + 1)));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // The empty line at the end completes the request; without it the service would go on waiting
  // for headers.
  const std::string poll =
      "GET /api/devices/poll HTTP/1.1\r\nHost: 127.0.0.1\r\nauthorization: Bearer " + token +
      "\r\n\r\n";
  // MSG_NOSIGNAL turns a connection closed by the service into a failed send, where SIGPIPE would
  // end the whole test program.
  ASSERT_EQ(::send(client, poll.data(), poll.size(), MSG_NOSIGNAL), ssize_t(poll.size()));
  const auto polled = [&] {
    return service.admin("GET", "/admin/state", nullptr)["devices"][0]["lastPollMs"] != 0;
  };
  // Up to 200 looks 20 ms apart, about 4 s plus the calls themselves. Closing the socket before
  // the service has seen the poll would leave no held poll to test.
  for (int i = 0; i < 200 && !polled(); ++i) std::this_thread::sleep_for(20ms);
  ASSERT_TRUE(polled()) << "the poll never reached the service";
  ::close(client);  // gone while its poll is held

  // Queued only after the close, so the held poll of the departed client is there to be handed the
  // command first.
  const std::string id =
      service.admin("POST", "/admin/commands",
                    {{"deviceId", device["deviceId"]}, {"action", "screenshot"}})["id"];
  const HttpResponse next =
      call("GET", o + "/api/devices/poll", {{"authorization", "Bearer " + token}});
  ASSERT_EQ(next.status, 200) << "the command went to the closed connection";
  EXPECT_EQ(Json::parse(next.body)["command"]["id"], id);
}

// Compares the defaults, not the values the tests above pass in. The bound is strict: with equal
// times an idle poll could time out at the agent just as the service answers it.
TEST(DevServiceTest, AHeldPollEndsBeforeTheAgentGivesUpOnIt) {
  EXPECT_LT(devservice::Options{}.pollHold, DeviceAgent::kPollTimeout);
}

}  // namespace
}  // namespace tolvin
