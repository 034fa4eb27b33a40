/*
 * Drives Downloads with a real web view and local servers, from a click or a response header to
 * the file on disk. Each test gives Downloads a folder inside a temporary home and a callback that
 * appends finished files to revealed_. WebKit reports progress through the main loop, so a test
 * starts a download and then runs the loop until the callback or an error dialog shows the
 * outcome.
 */
#include "web/downloads.h"

#include <fstream>

#include "support/raw_server.h"
#include "support/temp_dir.h"
#include "web/web_view_fixture.h"

namespace tolvin::testing {
namespace {

const char kPdf[] = "%PDF-1.4\n% a tiny report\n";

// Stands in for the window's response policy: an attachment is downloaded.
gboolean downloadAttachments(WebKitWebView*, WebKitPolicyDecision* decision,
                             WebKitPolicyDecisionType type, gpointer) {
  // The cast below holds only for response decisions; FALSE leaves the other kinds to WebKit's
  // default handling.
  if (type != WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  auto* response =
      webkit_response_policy_decision_get_response(WEBKIT_RESPONSE_POLICY_DECISION(decision));
  SoupMessageHeaders* headers = webkit_uri_response_get_http_headers(response);
  const char* disposition =
      headers != nullptr ? soup_message_headers_get_one(headers, "Content-Disposition") : nullptr;
  // Compares just the first ten letters, in any case, so the parameters after "attachment" don't
  // matter.
  if (disposition == nullptr || g_ascii_strncasecmp(disposition, "attachment", 10) != 0) {
    return FALSE;
  }
  webkit_policy_decision_download(decision);
  return TRUE;
}

class DownloadsTest : public WebViewFixture {
 protected:
  DownloadsTest() {
    // This file is served without Content-Disposition, so downloadAttachments lets it pass and the
    // link's download attribute is what makes it a download.
    server_.add("/", {.body = "<html><body><a id='link' download href='/files/report.pdf'>"
                              "report</a></body></html>"});
    server_.add("/files/report.pdf", {.contentType = "application/pdf", .body = kPdf});
    server_.add("/attachment",
                {.contentType = "application/pdf",
                 .body = kPdf,
                 .headers = {{"Content-Disposition", "attachment; filename=\"report.pdf\""}}});
    server_.add("/escape",
                {.contentType = "application/octet-stream",
                 .body = "x",
                 .headers = {{"Content-Disposition", "attachment; filename=\"../../.profile\""}}});
    g_signal_connect(web_, "decide-policy", G_CALLBACK(downloadAttachments), nullptr);
  }

  std::vector<std::filesystem::path> revealed_;
};

TEST_F(DownloadsTest, DownloadsLandUnderFreeNamesAndAreRevealed) {
  TempDir home;
  const auto folder = home.path() / "Downloads";  // made when first needed
  Downloads downloads(web_, folder, [this](const auto& file) { revealed_.push_back(file); });
  load(server_.origin() + "/");
  evaluate("document.getElementById('link').click(); 1");
  // Each download is awaited before the next starts; otherwise the order of revealed_, and which
  // file gets which number, would not be fixed.
  ASSERT_TRUE(runUntil([&] { return revealed_.size() == 1; }));
  // This load turns into a download and brings no new page, so the wait is for the reveal.
  webkit_web_view_load_uri(web_, (server_.origin() + "/attachment").c_str());
  ASSERT_TRUE(runUntil([&] { return revealed_.size() == 2; }));
  load(server_.origin() + "/");
  evaluate("document.getElementById('link').click(); 1");
  ASSERT_TRUE(runUntil([&] { return revealed_.size() == 3; }));

  const std::vector<std::filesystem::path> expected = {
      folder / "report.pdf", folder / "report 2.pdf", folder / "report 3.pdf"};
  EXPECT_EQ(revealed_, expected);
  for (const auto& file : expected) {
    std::ifstream in(file);
    const std::string content((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(content, kPdf) << file;
  }
}

TEST_F(DownloadsTest, NamesThatTryToLeaveTheFolderStayInIt) {
  TempDir home;
  // Two levels below home, so that "../../.profile" would resolve to home/.profile and a single
  // step up to inner/.profile; both are checked below.
  const auto folder = home.path() / "inner" / "Downloads";
  Downloads downloads(web_, folder, [this](const auto& file) { revealed_.push_back(file); });
  webkit_web_view_load_uri(web_, (server_.origin() + "/escape").c_str());
  ASSERT_TRUE(runUntil([&] { return revealed_.size() == 1; }));
  // Equality with the folder also rules out a file placed in a subfolder of it.
  EXPECT_EQ(revealed_[0].parent_path(), folder);
  EXPECT_TRUE(std::filesystem::exists(revealed_[0]));
  EXPECT_FALSE(std::filesystem::exists(home.path() / ".profile"));
  EXPECT_FALSE(std::filesystem::exists(home.path() / "inner" / ".profile"));
}

// The connection ends long before the length it announced: the download fails, the person is
// told on the window, and nothing is revealed.
TEST_F(DownloadsTest, AFailedDownloadIsToldOnTheWindow) {
  RawServer cutShort([](int fd, int) {
    if (RawServer::readRequest(fd).empty()) return;
    // Announces 100000 bytes but sends the 25 of kPdf; the std::string stops at the array's
    // closing NUL.
    RawServer::send(fd,
                    "HTTP/1.1 200 OK\r\nContent-Type: application/pdf\r\n"
                    "Content-Disposition: attachment; filename=\"report.pdf\"\r\n"
                    "Content-Length: 100000\r\n\r\n" +
                        std::string(kPdf));
  });
  TempDir home;
  Downloads downloads(web_, home.path() / "Downloads",
                      [this](const auto& file) { revealed_.push_back(file); });
  webkit_web_view_load_uri(web_, (cutShort.origin() + "/report.pdf").c_str());
  ASSERT_TRUE(runUntil([&] { return messageDialogs().size() == 1; }));
  GtkWidget* sheet = messageDialogs()[0];
  EXPECT_EQ(dialogText(sheet), "The download didn't finish");
  gchar* detail = nullptr;
  g_object_get(sheet, "secondary-text", &detail, nullptr);
  EXPECT_NE(detail, nullptr);
  // EXPECT_STRNE counts a null pointer as different from "", so null is turned into "" to fail
  // here as well.
  EXPECT_STRNE(detail != nullptr ? detail : "", "");
  // g_object_get hands out a copy of the string, which the caller must free.
  g_free(detail);
  EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(sheet)), GTK_WINDOW(window_));
  gtk_dialog_response(GTK_DIALOG(sheet), GTK_RESPONSE_OK);
  ASSERT_TRUE(runUntil([&] { return messageDialogs().empty(); }));
  // Checked last, after the loop has run through the dialog's whole life, so a late reveal up to
  // that point would be seen.
  EXPECT_TRUE(revealed_.empty());
}

}  // namespace
}  // namespace tolvin::testing
