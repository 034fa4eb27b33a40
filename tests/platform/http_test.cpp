// HTTP against real servers on 127.0.0.1, including ones that misbehave on purpose.
#include "platform/http.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "support/raw_server.h"

namespace tolvin {
namespace {

using namespace std::chrono_literals;
using testing::RawServer;

HttpRequest get(const std::string& url, std::chrono::milliseconds idle = 5s) {
  HttpRequest r;
  r.url = url;
  r.headers = {{"authorization", "Bearer secret-token"}};
  r.timeout = idle;
  return r;
}

// The request line's path.
std::string pathOf(const std::string& request) {
  const std::size_t a = request.find(' ') + 1;
  return request.substr(a, request.find(' ', a) - a);
}

TEST(HttpTest, TimeOutsCountIdleTimeAndTheWholeRequestHasItsOwnLimit) {
  // Never answers: the request ends at its idle time-out.
  RawServer silent([](int fd, int) {
    while (!RawServer::readRequest(fd).empty()) {
    }
  });
  const HttpResponse none = Http().perform(get(silent.origin() + "/poll", 300ms));
  EXPECT_EQ(none.status, 0);
  EXPECT_NE(none.failure.find("no data"), std::string::npos) << none.failure;

  // Answers slowly, a piece every 150 ms for about a second: never idle for 400 ms.
  RawServer slow([](int fd, int) {
    while (!RawServer::readRequest(fd).empty()) {
      RawServer::send(fd, "HTTP/1.1 200 OK\r\nContent-Length: 8\r\n\r\n");
      for (const char c : std::string("trickled")) {
        std::this_thread::sleep_for(150ms);
        RawServer::send(fd, std::string(1, c));
      }
    }
  });
  const HttpResponse trickled = Http().perform(get(slow.origin() + "/", 400ms));
  EXPECT_EQ(trickled.status, 200) << trickled.failure;
  EXPECT_EQ(trickled.body, "trickled");

  HttpRequest capped = get(slow.origin() + "/", 400ms);
  capped.total = 500ms;
  EXPECT_EQ(Http().perform(capped).status, 0);
}

TEST(HttpTest, RedirectPolicy) {
  struct Case {
    const char *from, *to;
    bool follows;
  };
  const Case cases[] = {
      {"http://svc.example/a", "http://svc.example/b?x=1", true},
      {"http://svc.example/a", "https://svc.example/a", true},
      {"http://svc.example:80/a", "https://SVC.example:443/a", true},
      {"https://svc.example:8443/a", "https://svc.example:8443/b", true},
      {"https://svc.example/a", "http://svc.example/a", false},  // never back to plain http
      {"http://svc.example/a", "http://other.example/a", false},
      {"http://svc.example/a", "http://svc.example.evil/a", false},
      {"http://svc.example:8080/a", "https://svc.example/a", false},  // another port
      {"http://svc.example/a", "http://svc.example:81/a", false},
      {"http://svc.example/a", "ftp://svc.example/a", false},
      {"http://svc.example/a", "not a url", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(!redirectRefusal(c.from, c.to).has_value(), c.follows) << c.from << " -> " << c.to;
  }
}

TEST(HttpTest, RedirectsStayOnTheHostAndAreBounded) {
  std::mutex mutex;
  std::vector<std::string> seen;  // every request as received
  const auto port = std::make_shared<std::atomic<int>>(0);
  RawServer server([&, port](int fd, int) {
    for (std::string req; !(req = RawServer::readRequest(fd)).empty();) {
      {
        std::lock_guard lock(mutex);
        seen.push_back(req);
      }
      const std::string path = pathOf(req);
      const std::string here = "http://127.0.0.1:" + std::to_string(*port);
      const std::string there = "http://localhost:" + std::to_string(*port);
      if (path == "/moved") {
        RawServer::send(fd, RawServer::answer(302, "", "Location: /here\r\n"));
      } else if (path == "/away") {
        RawServer::send(fd, RawServer::answer(307, "", "Location: " + there + "/here\r\n"));
      } else if (path == "/loop") {
        RawServer::send(fd, RawServer::answer(302, "", "Location: " + here + "/loop\r\n"));
      } else if (path == "/post") {
        RawServer::send(fd, RawServer::answer(303, "", "Location: /here\r\n"));
      } else {
        RawServer::send(fd, RawServer::answer(200, "arrived"));
      }
    }
  });
  *port = server.port();
  const auto requests = [&] {
    std::lock_guard lock(mutex);
    return seen;
  };

  const HttpResponse moved = Http().perform(get(server.origin() + "/moved"));
  EXPECT_EQ(moved.status, 200);
  EXPECT_EQ(moved.body, "arrived");
  ASSERT_EQ(requests().size(), 2u);
  EXPECT_NE(requests()[1].find("authorization: Bearer secret-token"), std::string::npos);

  // Another host name for the same machine: the token is not sent there.
  const HttpResponse away = Http().perform(get(server.origin() + "/away"));
  EXPECT_EQ(away.status, 0);
  EXPECT_NE(away.failure.find("leaves the service's host"), std::string::npos) << away.failure;
  EXPECT_EQ(requests().size(), 3u);

  const HttpResponse loop = Http().perform(get(server.origin() + "/loop"));
  EXPECT_EQ(loop.status, 0);
  EXPECT_EQ(requests().size(), 3u + 1 + Http::kMaxRedirects);

  HttpRequest post = get(server.origin() + "/post");
  post.method = "POST";
  post.body = "{}";
  EXPECT_EQ(Http().perform(post).status, 200);
  EXPECT_EQ(requests().back().substr(0, 10), "GET /here ");
}

TEST(HttpTest, AnAnswerOverTheCapIsAFailureThatSaysSo) {
  RawServer big([](int fd, int) {
    if (RawServer::readRequest(fd).empty()) return;
    RawServer::send(fd, RawServer::answer(200, std::string(Http::kMaxBody + 1, 'x')));
  });
  const HttpResponse r = Http().perform(get(big.origin() + "/"));
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(r.body.empty());
  EXPECT_NE(r.failure.find("larger than 16 MiB"), std::string::npos) << r.failure;
}

TEST(HttpTest, AtMostOnceRefusesTheResendOnAFreshConnection) {
  // The first connection answers one request, then takes the next and closes without a word,
  // as a service does that goes away just after reading. Later connections answer.
  for (const bool once : {true, false}) {
    SCOPED_TRACE(once ? "at most once" : "default");
    std::atomic<int> posts{0};
    RawServer server([&posts](int fd, int connection) {
      for (int n = 0;; ++n) {
        const std::string req = RawServer::readRequest(fd);
        if (req.empty()) return;
        if (req.rfind("POST", 0) == 0) ++posts;
        if (connection == 0 && n == 1) return;
        RawServer::send(fd, RawServer::answer(200, "{}"));
      }
    });
    EXPECT_EQ(Http().perform(get(server.origin() + "/poll")).status, 200);
    HttpRequest post = get(server.origin() + "/result");
    post.method = "POST";
    post.body = R"({"id":"c1"})";
    post.atMostOnce = once;
    const HttpResponse r = Http().perform(post);
    if (once) {
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(posts, 1);
    } else {
      EXPECT_EQ(posts, 2);  // what libcurl does unless told: the scenario really resends
    }
  }
}

}  // namespace
}  // namespace tolvin
