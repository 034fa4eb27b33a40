#include "web/committed_page.h"

#include "web/web_view_fixture.h"

namespace tolvin::testing {
namespace {

class CommittedPageTest : public WebViewFixture {
 protected:
  CommittedPageTest() {
    server_.add("/", {.body = "<html><body>page</body></html>"});
    server_.add("/slow", {.body = "<html><body>slow</body></html>"});
  }
};

// From the start of a load the web view names the page to come; the page on screen is the
// last one committed, until the new one commits.
TEST_F(CommittedPageTest, NamesThePageOnScreenNotThePageLoading) {
  followCommittedPage(web_);
  followCommittedPage(web_);  // once is enough; again changes nothing
  EXPECT_EQ(committedPageUrl(web_), std::nullopt);
  const std::string foreign = "http://localhost:" + std::to_string(server_.port()) + "/";
  load(foreign);
  EXPECT_EQ(committedPageUrl(web_), foreign);

  server_.hold("/slow");
  const std::string slow = server_.origin() + "/slow";
  webkit_web_view_load_uri(web_, slow.c_str());
  ASSERT_TRUE(runUntil([&] {
    const char* uri = webkit_web_view_get_uri(web_);
    return uri != nullptr && uri == slow;
  }));
  EXPECT_EQ(committedPageUrl(web_), foreign);
  server_.release();
  ASSERT_TRUE(runUntil([&] { return committedPageUrl(web_) == slow; }));
}

}  // namespace
}  // namespace tolvin::testing
