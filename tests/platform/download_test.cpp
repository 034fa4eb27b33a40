// Downloads straight to a file from a real server on 127.0.0.1.
#include "platform/download.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "core/fd.h"
#include "core/sha256.h"
#include "support/raw_server.h"
#include "support/temp_dir.h"

namespace tolvin {
namespace {
namespace fs = std::filesystem;
using testing::RawServer;

// The request line's path.
std::string pathOf(const std::string& request) {
  // For "GET /moved HTTP/1.1" the path starts at 4 and the next space is at 10, so six characters,
  // "/moved", are returned.
  const std::size_t a = request.find(' ') + 1;
  return request.substr(a, request.find(' ', a) - a);
}

// 3 MiB and a bit, so the body arrives in many pieces.
std::string bigBody() {
  std::string body;
  // The numbers keep counting up, so a piece lost, repeated or out of order changes the content
  // and not just the length. The loop stops at the first number that brings the size to at least
  // 3,145,735 bytes.
  for (int i = 0; body.size() < (3u << 20) + 7; ++i) body += std::to_string(i) + ",";
  return body;
}

class DownloadTest : public ::testing::Test {
 protected:
  DownloadTest()
      : server_([this](int fd, int) {
          // One connection may carry several requests, such as the one that follows a redirect, so
          // it is answered until an empty request ends the loop.
          for (std::string request; !(request = RawServer::readRequest(fd)).empty();) {
            const std::string path = pathOf(request);
            if (path == "/Tolvin.zip")
              RawServer::send(fd, RawServer::answer(200, body_));
            else if (path == "/partial")
              RawServer::send(fd, RawServer::answer(206, body_.substr(0, 100),
                                                    "Content-Range: bytes 0-99/*\r\n"));
            else if (path == "/moved")
              RawServer::send(fd, RawServer::answer(302, "see there", "Location: /Tolvin.zip\r\n"));
            else if (path == "/moved-to-missing")
              RawServer::send(fd, RawServer::answer(301, "", "Location: /missing\r\n"));
            else
              RawServer::send(fd, RawServer::answer(404, "<html>not found</html>"));
          }
        }) {}

  fs::path file() const { return temp_.path() / "Updates 1.2" / "Tolvin.zip"; }
  // The tests put a file or a link at this path themselves before downloading, so its folder must
  // exist first.
  void SetUp() override { fs::create_directories(file().parent_path()); }

  // Declared before the server, whose handler reads it through `this`: members are built in this
  // order and destroyed in reverse, so the body outlives the server.
  const std::string body_ = bigBody();
  testing::TempDir temp_;
  RawServer server_;
};

TEST_F(DownloadTest, WritesAndDigestsTheWholeBodyOfA200) {
  // The second download goes over the first one's file, so appending instead of replacing would
  // double the size. For "/moved" the status expected is the final 200, not the 302 on the way.
  for (const char* path : {"/Tolvin.zip", "/moved"}) {
    const DownloadResult r = downloadToFile(server_.origin() + path, file());
    EXPECT_TRUE(r.ok()) << path << ": " << r.failure;
    EXPECT_EQ(r.status, 200) << path;
    EXPECT_EQ(r.size, body_.size()) << path;
    EXPECT_EQ(r.sha256, sha256Hex(body_)) << path;
    EXPECT_EQ(readFile(file().c_str()), body_) << path;
    EXPECT_EQ(fs::status(file()).permissions(), fs::perms(0600)) << path;
  }
}

TEST_F(DownloadTest, AnyFinalStatusButExactly200FailsAndWritesNothing) {
  struct Case {
    const char* path;
    long status;
  };
  // A 206 is a success in HTTP too, but its body here is only the first 100 bytes.
  const Case cases[] = {{"/partial", 206}, {"/missing", 404}, {"/moved-to-missing", 404}};
  for (const Case& c : cases) {
    {
      // With content already there, an empty file afterwards shows that the failed download
      // cleared it.
      const Fd old(::open(file().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
      ASSERT_TRUE(writeAll(old.get(), "an earlier attempt"));
    }
    const DownloadResult r = downloadToFile(server_.origin() + c.path, file());
    EXPECT_FALSE(r.ok()) << c.path;
    EXPECT_EQ(r.status, c.status) << c.path;
    EXPECT_EQ(r.sha256, "") << c.path;
    EXPECT_FALSE(r.failure.empty()) << c.path;
    EXPECT_EQ(readFile(file().c_str()), "") << c.path;  // no error page, nothing of before
  }
}

TEST_F(DownloadTest, NeverWritesThroughALinkOrWithoutAServer) {
  const fs::path elsewhere = temp_.path() / "elsewhere";
  {
    const Fd fd(::open(elsewhere.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
    ASSERT_TRUE(writeAll(fd.get(), "untouched"));
  }
  fs::create_symlink(elsewhere, file());
  const DownloadResult linked = downloadToFile(server_.origin() + "/Tolvin.zip", file());
  EXPECT_FALSE(linked.ok());
  EXPECT_EQ(readFile(elsewhere.c_str()), "untouched");

  // This removes the link and not its target, so the next failure can only come from the
  // connection.
  fs::remove(file());
  const DownloadResult refused = downloadToFile("http://127.0.0.1:1/Tolvin.zip", file());
  EXPECT_FALSE(refused.ok());
  // No HTTP answer arrived, so there is no status to report.
  EXPECT_EQ(refused.status, 0);
  EXPECT_FALSE(refused.failure.empty());
}

}  // namespace
}  // namespace tolvin
