#include "web/window_scripts.h"

#include <gtest/gtest.h>

#include "web/js_engine.h"

namespace tolvin {
namespace {

// Just enough of a document for the back link script.
constexpr const char* kFakeDocument = R"JS(
var added = [];
var document = {
  body: { appendChild: function (e) { added.push(e); } },
  documentElement: { appendChild: function (e) { added.push('root'); } },
  getElementById: function (id) {
    return added.filter(function (e) { return e.id === id; })[0] || null;
  },
  createElement: function (tag) { return { tag: tag, style: {} }; }
};
)JS";

TEST(BackToTolvinJS, AddsOneLinkToTheTargetHoweverOftenItRuns) {
  const std::string targets[] = {"https://app.tolvin.example/settings?a=1&b=2",
                                 R"(https://h.test/it's "quoted"\</script>)",
                                 "https://h.test/\u2028line"};
  for (const auto& target : targets) {
    testing::JsEngine js;
    js.run(kFakeDocument);
    js.run(backToTolvinJS(target));
    js.run(backToTolvinJS("https://second.test/"));
    EXPECT_EQ(js.run("added.length"), "1") << target;
    EXPECT_EQ(js.run("added[0].href"), target);
    EXPECT_EQ(js.run("added[0].id + '|' + added[0].tag + '|' + added[0].textContent"),
              "__tlback|a|\u2190 Back to Tolvin");
    EXPECT_NE(js.run("added[0].style.cssText").find("position:fixed"), std::string::npos);
  }
}

TEST(BackToTolvinJS, UsesTheDocumentElementWithoutABody) {
  testing::JsEngine js;
  js.run(kFakeDocument);
  js.run("document.body = null;");
  js.run(backToTolvinJS("https://app.tolvin.example/"));
  EXPECT_EQ(js.run("added.join()"), "root");
}

TEST(OfflinePage, EscapesTheErrorAndTheBaseForWhereTheyStand) {
  const std::string error = R"x(<img src=x onerror="alert(1)"> & 'more')x";
  const std::string base = R"(http://h.test/?q='+alert(2)+'&x="<b>)";
  const std::string page = offlinePage(error, base);
  EXPECT_NE(page.find("Can't reach Tolvin"), std::string::npos);
  EXPECT_NE(page.find("<p>&lt;img src=x onerror=&quot;alert(1)&quot;&gt; &amp; &#39;more&#39;</p>"),
            std::string::npos)
      << page;
  EXPECT_EQ(page.find("<img"), std::string::npos);
  EXPECT_EQ(page.find("<b>"), std::string::npos);

  // The button's attribute, decoded as a browser decodes it, is a script that goes to `base`.
  const std::string open = "onclick=\"";
  const std::size_t from = page.find(open) + open.size();
  std::string attribute = page.substr(from, page.find('"', from) - from);
  const std::pair<std::string, std::string> entities[] = {
      {"&quot;", "\""}, {"&#39;", "'"}, {"&lt;", "<"}, {"&gt;", ">"}, {"&amp;", "&"}};
  for (const auto& [entity, character] : entities) {
    for (std::size_t at; (at = attribute.find(entity)) != std::string::npos;) {
      attribute.replace(at, entity.size(), character);
    }
  }
  testing::JsEngine js;
  js.run("var location = {};");
  js.run(attribute);
  EXPECT_EQ(js.run("location.href"), base);
}

TEST(WebUserAgent, NamesThisApplicationAndItsVersion) {
  EXPECT_EQ(webUserAgent("2.3.4"),
            "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko) "
            "Version/26.0 Safari/605.1.15 TolvinLinux/2.3.4");
  EXPECT_TRUE(webUserAgent("").ends_with(" TolvinLinux/1.0"));
}

}  // namespace
}  // namespace tolvin
