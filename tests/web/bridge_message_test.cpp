#include "web/bridge_message.h"

#include <gtest/gtest.h>

#include "web/page_scripts.h"

namespace tolvin {
namespace {

const std::string kKey = "k3y";

std::optional<BridgeRequest> read(Json body) {
  if (body.is_object()) body["__tlKey"] = kKey;
  return readBridgeMessage(body, kKey, [] { return std::string("fresh-uuid"); });
}

ShowNotification shown(std::string identifier, std::string title, std::string body,
                       std::string id) {
  return {{std::move(identifier), std::move(title), std::move(body), std::move(id)}};
}

TEST(BridgeMessageTest, MessagesAreReadWithTheirDefaults) {
  struct Case {
    Json body;
    std::optional<BridgeRequest> request;
  };
  const Case cases[] = {
      {{{"type", "notify"}, {"id", "a1"}, {"title", "Hi"}, {"body", "There"}, {"tag", ""}},
       shown("a1", "Hi", "There", "a1")},
      {{{"type", "notify"}, {"id", "a2"}, {"title", "Hi"}, {"body", "x"}, {"tag", "chat"}},
       shown("tag-chat", "Hi", "x", "a2")},
      // Fields of the wrong kind fall back one by one.
      {{{"type", "notify"}, {"id", 7}, {"title", nullptr}, {"body", {1}}, {"tag", false}},
       shown("fresh-uuid", "Tolvin", "", "fresh-uuid")},
      {{{"type", "notify"}}, shown("fresh-uuid", "Tolvin", "", "fresh-uuid")},
      {{{"type", "notify"}, {"tag", "t"}}, shown("tag-t", "Tolvin", "", "fresh-uuid")},
      {{{"type", "notifyClose"}, {"id", "a2"}, {"tag", "chat"}}, CloseNotification{"tag-chat"}},
      // Without a tag nothing can be closed: the id is not used.
      {{{"type", "notifyClose"}, {"id", "a1"}, {"tag", ""}}, std::nullopt},
      {{{"type", "notifyClose"}, {"id", "a1"}}, std::nullopt},
      {{{"type", "notifyPermission"}}, AskNotificationPermission{}},
      {{{"type", "installUpdate"}}, InstallUpdate{}},
      {{{"type", "somethingElse"}}, std::nullopt},
      {{{"type", 3}}, std::nullopt},
      {{{"id", "a1"}}, std::nullopt},
      {Json::array({"notify"}), std::nullopt},
      {"notify", std::nullopt},
      {nullptr, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read(c.body), c.request) << c.body.dump();
  }
}

TEST(BridgeMessageTest, MessagesWithoutTheMainFramesKeyAreDropped) {
  const Json ok = {{"type", "installUpdate"}, {"__tlKey", kKey}};
  const auto newId = [] { return std::string("x"); };
  EXPECT_TRUE(readBridgeMessage(ok, kKey, newId));
  struct Case {
    Json key;
    std::string expected;
  };
  const Case cases[] = {{"other", kKey}, {nullptr, kKey}, {1, kKey}, {"", ""}};
  for (const auto& c : cases) {
    Json body = {{"type", "installUpdate"}};
    if (!c.key.is_null()) body["__tlKey"] = c.key;
    EXPECT_FALSE(readBridgeMessage(body, c.expected, newId)) << body.dump();
  }
}

TEST(PageScriptsTest, PermissionLineHoldsOnlyTheThreeWords) {
  struct Case {
    std::string permission, line;
  };
  const Case cases[] = {
      {"granted", "window.__tlNotif = \"granted\";\n"},
      {"denied", "window.__tlNotif = \"denied\";\n"},
      {"default", "window.__tlNotif = \"default\";\n"},
      {"", "window.__tlNotif = \"default\";\n"},
      {"\"; alert(1); \"", "window.__tlNotif = \"default\";\n"},
  };
  for (const auto& c : cases) {
    const std::string script = userScript(c.permission, "key");
    EXPECT_TRUE(script.starts_with(c.line)) << script.substr(0, 60);
    EXPECT_EQ(script.find("alert"), std::string::npos);
  }
}

TEST(PageScriptsTest, FrameKeyIsWrittenAsAStringLiteral) {
  const std::string script = userScript("granted", "a\"b</script>\u2028");
  EXPECT_TRUE(script.ends_with("(\"a\\\"b</script>\\u2028\");\n")) << script;
}

TEST(PageScriptsTest, PageCallsPassTextAsArgumentsNeverInTheScript) {
  const std::string hostile = "1.2\"'\\</script>\u2028";
  const PageCall calls[] = {announceUpdateCall(hostile), notificationClickCall(hostile)};
  for (const auto& call : calls) {
    EXPECT_EQ(call.body.find(hostile), std::string::npos);
    ASSERT_EQ(call.arguments.size(), 1u);
    EXPECT_EQ(call.arguments[0].second, hostile);
    EXPECT_NE(call.body.find(call.arguments[0].first), std::string::npos);
  }
  EXPECT_EQ(permissionAnswerCall(true).arguments[0].second, "granted");
  EXPECT_EQ(permissionAnswerCall(false).arguments[0].second, "denied");
}

}  // namespace
}  // namespace tolvin
