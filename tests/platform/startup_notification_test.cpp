#include "platform/startup_notification.h"

#include <gtest/gtest.h>

namespace tolvin {
namespace {

TEST(StartupNotificationTest, TheIdCarriesTheLaunchTime) {
  EXPECT_EQ(startupId("tolvin", 4242, "my host", "org.gnome.Text Editor", 3, 123456789),
            "tolvin-4242-my_host-org.gnome.Text_Editor-3_TIME123456789");
}

TEST(StartupNotificationTest, MessagesQuoteTheirValues) {
  EXPECT_EQ(startupNewMessage({.id = "t-1_TIME5",
                               .name = "Say \"hi\" \\ there",
                               .screen = 0,
                               .bin = "editor",
                               .icon = "accessories-text-editor",
                               .wmClass = "Editor",
                               .applicationId = "org.example.Editor.desktop"}),
            R"(new: ID="t-1_TIME5" NAME="Say \"hi\" \\ there" SCREEN=0 BIN="editor")"
            R"( ICON="accessories-text-editor" WMCLASS="Editor")"
            R"( APPLICATION_ID="org.example.Editor.desktop")");
  // Values an entry does not have are left out.
  EXPECT_EQ(startupNewMessage({.id = "t-2_TIME5", .name = "Plain", .screen = 1}),
            R"(new: ID="t-2_TIME5" NAME="Plain" SCREEN=1)");
  EXPECT_EQ(startupRemoveMessage("t-1_TIME5"), R"(remove: ID="t-1_TIME5")");
}

TEST(StartupNotificationTest, MessagesTravelInPiecesOfTwentyBytesEndingInNul) {
  struct Case {
    std::size_t length, pieces;
  };
  for (const Case c : {Case{0, 1}, {19, 1}, {20, 2}, {39, 2}, {40, 3}}) {
    const std::string message(c.length, 'x');
    const auto pieces = startupMessagePieces(message);
    ASSERT_EQ(pieces.size(), c.pieces) << c.length;
    std::string joined;
    for (const auto& piece : pieces) joined.append(piece.begin(), piece.end());
    EXPECT_EQ(joined.substr(0, c.length), message);
    EXPECT_EQ(joined.find_first_not_of('\0', c.length), std::string::npos) << c.length;
  }
}

}  // namespace
}  // namespace tolvin
