#include "web/window_frame.h"

#include <gtest/gtest.h>

namespace tolvin {
namespace {

TEST(WindowFrame, ReadsBackWhatItWritesAndRefusesTheRest) {
  const WindowFrame frame{-20, 35, 900, 700};
  EXPECT_EQ(parseWindowFrame(formatWindowFrame(frame)), frame);
  const std::pair<std::string, std::optional<WindowFrame>> cases[] = {
      {"10 20 300 200\n", WindowFrame{10, 20, 420, 480}},  // raised to the minimum size
      {"10 20 900", std::nullopt},
      {"10 20 900 700 5", std::nullopt},
      {"10 20 900 7x0", std::nullopt},
      {"10  20 900 700", std::nullopt},
      {"10 20 9999999 700", std::nullopt},
      {"", std::nullopt},
      {"a b c d", std::nullopt},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(parseWindowFrame(text), expected) << text;
}

}  // namespace
}  // namespace tolvin
