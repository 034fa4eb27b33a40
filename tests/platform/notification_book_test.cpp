#include "platform/notification_book.h"

#include <gtest/gtest.h>

namespace tolvin {
namespace {

using Notify = NotificationBook::Notify;
using Calls = NotificationBook::Calls;

NotificationRequest request(const std::string& identifier, const std::string& id) {
  return {identifier, "title " + id, "body", id};
}

// Later notifications of one identifier wait for the server's id of the first, the latest of
// them going in its place; a close waits too. Clicks reach the page's id of what shows.
TEST(NotificationBookTest, AnIdentifierWaitingForItsIdHoldsBackLaterShowsAndCloses) {
  NotificationBook book(8);
  const auto first = book.show(request("tag-chat", "1"));
  ASSERT_TRUE(first);
  EXPECT_EQ(first->replaces, 0u);
  EXPECT_EQ(book.show(request("tag-chat", "2")), std::nullopt);
  EXPECT_EQ(book.show(request("tag-chat", "3")), std::nullopt);  // the latest wins
  EXPECT_EQ(book.close("tag-chat"), std::nullopt);               // waits as well...
  EXPECT_EQ(book.show(request("tag-chat", "4")), std::nullopt);  // ...and a show after it

  // The answer: the first closes, the one shown after the close goes as a new one.
  const Calls calls = book.answered(first->ticket, 17);
  EXPECT_EQ(calls.close, 17u);
  ASSERT_TRUE(calls.notify);
  EXPECT_EQ(calls.notify->request.id, "4");
  EXPECT_EQ(calls.notify->replaces, 0u);
  EXPECT_EQ(book.answered(calls.notify->ticket, 18), Calls{});
  EXPECT_EQ(book.clicked(17), std::nullopt);
  EXPECT_EQ(book.clicked(18), "4");

  // Shown and answered: the next one replaces it at once, and the click follows.
  const auto fifth = book.show(request("tag-chat", "5"));
  ASSERT_TRUE(fifth);
  EXPECT_EQ(fifth->replaces, 18u);
  EXPECT_EQ(book.clicked(18), "5");
  EXPECT_EQ(book.show(request("tag-chat", "6")), std::nullopt);
  const Calls sixth = book.answered(fifth->ticket, 18);
  ASSERT_TRUE(sixth.notify);
  EXPECT_EQ(sixth.notify->replaces, 18u);
  EXPECT_EQ(sixth.notify->request.id, "6");
  EXPECT_EQ(book.answered(sixth.notify->ticket, 18), Calls{});
  EXPECT_EQ(book.close("tag-chat"), 18u);
  EXPECT_EQ(book.clicked(18), std::nullopt);
  EXPECT_EQ(book.size(), 0u);
}

// Every identifier once (untagged notifications), and a server that answers some late or
// never: the book keeps the latest ones only, and what it forgot answers nothing.
TEST(NotificationBookTest, OnlyTheLatestNotificationsAreRemembered) {
  NotificationBook book(4);
  std::vector<Notify> sent;
  for (int i = 0; i < 1000; ++i) {
    const auto call = book.show(request("page-" + std::to_string(i), std::to_string(i)));
    ASSERT_TRUE(call);
    sent.push_back(*call);
    EXPECT_LE(book.size(), 4u);
  }
  // The server answers every one: only the last four are still known.
  for (const Notify& call : sent) {
    book.answered(call.ticket, std::uint32_t(call.ticket + 100));
  }
  EXPECT_EQ(book.size(), 4u);
  EXPECT_EQ(book.clicked(std::uint32_t(sent[995].ticket + 100)), std::nullopt);
  EXPECT_EQ(book.clicked(std::uint32_t(sent[996].ticket + 100)), "996");
  EXPECT_EQ(book.close("page-0"), std::nullopt);

  // Shown again, an identifier counts as recent: the oldest other one goes instead.
  const auto again = book.show(request("page-996", "again"));
  ASSERT_TRUE(again);
  book.answered(again->ticket, 5000);
  book.answered(book.show(request("page-new", "new"))->ticket, 5001);
  EXPECT_EQ(book.clicked(5000), "again");
  EXPECT_EQ(book.clicked(std::uint32_t(sent[997].ticket + 100)), std::nullopt);
}

TEST(NotificationBookTest, FailuresAndTheServersOwnClosesAreForgotten) {
  NotificationBook book(8);
  // No answer at all (the call failed or timed out): nothing shows, nothing is kept...
  const auto lost = book.show(request("tag-a", "1"));
  EXPECT_EQ(book.answered(lost->ticket, std::nullopt), Calls{});
  EXPECT_EQ(book.size(), 0u);
  // ...unless a later one was held back: it goes as a new notification.
  const auto held = book.show(request("tag-a", "2"));
  book.show(request("tag-a", "3"));
  const Calls calls = book.answered(held->ticket, std::nullopt);
  ASSERT_TRUE(calls.notify);
  EXPECT_EQ(calls.notify->replaces, 0u);
  EXPECT_EQ(calls.notify->request.id, "3");
  EXPECT_EQ(book.answered(calls.notify->ticket, 7), Calls{});
  // An answer nobody waits for changes nothing.
  EXPECT_EQ(book.answered(12345, 8), Calls{});

  // The server closed it (expired, dismissed): forgotten, and a later one is new.
  book.closed(7);
  EXPECT_EQ(book.clicked(7), std::nullopt);
  EXPECT_EQ(book.close("tag-a"), std::nullopt);
  const auto fresh = book.show(request("tag-a", "4"));
  EXPECT_EQ(fresh->replaces, 0u);
  book.answered(fresh->ticket, 9);

  // A server that gives an id again has closed what had it before, whether it said so or not.
  const auto other = book.show(request("tag-b", "5"));
  book.answered(other->ticket, 9);
  EXPECT_EQ(book.clicked(9), "5");
  EXPECT_EQ(book.close("tag-a"), std::nullopt);
  EXPECT_EQ(book.size(), 1u);
}

}  // namespace
}  // namespace tolvin
