#include "update/manifest.h"

#include <gtest/gtest.h>

#include "core/sha256.h"

namespace tolvin {
namespace {

const std::string kBase = "https://tolvin.example";

TEST(ManifestTest, ReadsEveryKeyAndResolvesRelativeUrls) {
  const auto m = readUpdateManifest(
      R"({"version": "1.4.2", "url": "/downloads/Tolvin.zip.html", "zip": "files/Tolvin.zip",
          "sha256": "ABC", "size": 31457280, "other": 1})",
      kBase + "/app/");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->version, "1.4.2");
  EXPECT_EQ(m->url, "https://tolvin.example/downloads/Tolvin.zip.html");
  EXPECT_EQ(m->zip, "https://tolvin.example/app/files/Tolvin.zip");
  EXPECT_EQ(m->sha256, "ABC");
  EXPECT_EQ(m->size, 31457280u);

  const auto absolute =
      readUpdateManifest(R"({"version": "2", "zip": "http://cdn.example:8080/T.zip?x=1"})", kBase);
  ASSERT_TRUE(absolute);
  EXPECT_EQ(absolute->zip, "http://cdn.example:8080/T.zip?x=1");
  EXPECT_EQ(absolute->url, std::nullopt);
  EXPECT_EQ(absolute->sha256, std::nullopt);
  EXPECT_EQ(absolute->size, std::nullopt);
}

TEST(ManifestTest, NoManifestWithoutAnObjectAndATextVersion) {
  for (const char* body : {"", "null", "[]", "\"1.2\"", "<html>502 Bad Gateway</html>",
                           R"({"version": 1.2})", R"({"version": null})", R"({"url": "/x"})",
                           R"({"version": "1.2")", R"({"version": ["1.2"]})"}) {
    EXPECT_EQ(readUpdateManifest(body, kBase), std::nullopt) << body;
  }
}

TEST(ManifestTest, KeysOfTheWrongTypeOrNotFormingAWebUrlCountAsAbsent) {
  const char* unusable[] = {
      "1",
      "true",
      "null",
      "{}",
      "[\"/a.zip\"]",
      "\"\"",
      "\"http://\"",                 // no host
      "\"https://exa mple.com/a\"",  // a space in the host
      "\"http://[::1/a.zip\"",       // unbalanced brackets
      "\"file:///etc/passwd\"",      // not the web
      "\"javascript:alert(1)\"",
      "\"ftp://tolvin.example/a.zip\"",
  };
  for (const char* value : unusable) {
    const std::string body = std::string(R"({"version": "2", "sha256": 5, "zip": )") + value +
                             R"(, "url": )" + value + "}";
    const auto m = readUpdateManifest(body, kBase);
    ASSERT_TRUE(m) << body;
    EXPECT_EQ(m->zip, std::nullopt) << body;
    EXPECT_EQ(m->url, std::nullopt) << body;
    EXPECT_EQ(m->sha256, std::nullopt) << body;
  }
  // A size is a whole number of bytes.
  for (const char* size : {"-1", "1.5", "\"30\"", "true", "null", "[30]"}) {
    const std::string body = std::string(R"({"version": "2", "size": )") + size + "}";
    const auto m = readUpdateManifest(body, kBase);
    ASSERT_TRUE(m) << body;
    EXPECT_EQ(m->size, std::nullopt) << body;
  }
}

TEST(ManifestTest, RelativeUrlsNeedABaseThatIsAUrl) {
  EXPECT_EQ(resolveHttpUrl("not a url", "/a.zip"), std::nullopt);
  EXPECT_EQ(resolveHttpUrl("not a url", "https://x.example/a.zip"), "https://x.example/a.zip");
  // GLib escapes a space in a path: the URL names the same file.
  EXPECT_EQ(resolveHttpUrl("http://127.0.0.1:8123", "/downloads/a b.zip"),
            "http://127.0.0.1:8123/downloads/a%20b.zip");
  EXPECT_EQ(resolveHttpUrl(kBase, "https://[::1]:8443/a.zip"), "https://[::1]:8443/a.zip");
  EXPECT_EQ(resolveHttpUrl("http://127.0.0.1:8123", "/downloads/a%20b.zip"),
            "http://127.0.0.1:8123/downloads/a%20b.zip");
  EXPECT_EQ(resolveHttpUrl("http://127.0.0.1:8123/x/y", "../z.zip"), "http://127.0.0.1:8123/z.zip");
  EXPECT_EQ(resolveHttpUrl(kBase, std::string("/a\0b", 4)), std::nullopt);
  // An absolute URL is written as a relative one is: libcurl refuses spaces and control
  // characters, and would fail the download.
  EXPECT_EQ(resolveHttpUrl(kBase, "HTTP://127.0.0.1:8123/downloads/a b\x01.zip"),
            "http://127.0.0.1:8123/downloads/a%20b%01.zip");
}

TEST(ManifestTest, DigestsMatchWithoutRegardToCaseButNothingElse) {
  const std::string computed = sha256Hex("Tolvin");
  std::string upper = computed;
  for (char& c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_TRUE(digestMatches(computed, computed));
  EXPECT_TRUE(digestMatches(computed, upper));
  EXPECT_FALSE(digestMatches(computed, " " + computed));
  EXPECT_FALSE(digestMatches(computed, computed + " "));
  EXPECT_FALSE(digestMatches(computed, computed + "\n"));
  EXPECT_FALSE(digestMatches(computed, computed.substr(0, 63)));
  EXPECT_FALSE(digestMatches(computed, ""));
  EXPECT_FALSE(digestMatches(computed, sha256Hex("tolvin")));
}

}  // namespace
}  // namespace tolvin
