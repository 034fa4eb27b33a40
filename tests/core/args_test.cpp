/*
 * Checks that a typed reader gives a value only when the key holds its type, and std::nullopt for
 * a missing key or another type.
 */
#include "core/args.h"

#include <gtest/gtest.h>

namespace tolvin {
namespace {

TEST(ArgsTest, ReadersTakeOnlyTheirOwnType) {
  const ArgMap args = Json::parse(R"({
    "text": "hi", "n": 3, "f": 3.5, "whole": 3.0, "neg": -2, "big": 1e300,
    "xy": [1, 2.5], "mixed": [1, "2"], "empty": [], "obj": {"a": 1}, "nul": null
  })");
  EXPECT_EQ(argText(args, "text"), "hi");
  EXPECT_EQ(argText(args, "n"), std::nullopt);
  EXPECT_EQ(argText(args, "missing"), std::nullopt);

  EXPECT_EQ(argInt(args, "n"), 3);
  EXPECT_EQ(argInt(args, "neg"), -2);
  // Parsed as a float, but 3.0 has no fractional part, so it still counts as an integer.
  EXPECT_EQ(argInt(args, "whole"), 3);
  EXPECT_EQ(argInt(args, "f"), std::nullopt);  // a fractional part counts as absent
  // Whole as well, yet far beyond any built-in integer, so a cast would be undefined.
  EXPECT_EQ(argInt(args, "big"), std::nullopt);
  EXPECT_EQ(argInt(args, "text"), std::nullopt);

  EXPECT_EQ(argNumber(args, "f"), 3.5);
  EXPECT_EQ(argNumber(args, "n"), 3.0);
  EXPECT_EQ(argNumber(args, "nul"), std::nullopt);

  EXPECT_EQ(argNumbers(args, "xy"), (std::vector<double>{1, 2.5}));
  EXPECT_EQ(argNumbers(args, "mixed"), std::nullopt);  // every element must be a number
  // Present but empty: an empty vector, distinct from std::nullopt.
  EXPECT_EQ(argNumbers(args, "empty"), std::vector<double>{});
  EXPECT_EQ(argNumbers(args, "obj"), std::nullopt);

  EXPECT_EQ(argText(Json::array(), "text"), std::nullopt);  // not a map at all
}

}  // namespace
}  // namespace tolvin
