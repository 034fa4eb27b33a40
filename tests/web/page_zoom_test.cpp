#include "web/page_zoom.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace tolvin {
namespace {

// Each step's exact double: the steps add and subtract 0.1, never multiply, and stop at the
// bounds without passing them.
TEST(PageZoom, StepsAddTheirTenthAndStopExactlyAtTheBounds) {
  struct Case {
    const char* name;
    double from;
    std::function<double(double)> step;
    std::vector<double> expected;
  };
  const Case cases[] = {
      {"in from 1.0",
       1.0,
       zoomedIn,
       {1.1,
        1.2000000000000002,
        1.3000000000000003,
        1.4000000000000004,
        1.5000000000000004,
        1.6000000000000005,
        1.7000000000000006,
        1.8000000000000007,
        1.9000000000000008,
        2.000000000000001,
        2.100000000000001,
        2.200000000000001,
        2.300000000000001,
        2.4000000000000012,
        2.5000000000000013,
        2.6000000000000014,
        2.7000000000000015,
        2.8000000000000016,
        2.9000000000000017,
        3.0,
        3.0,
        3.0}},
      {"out from 1.0",
       1.0,
       zoomedOut,
       {0.9, 0.8, 0.7000000000000001, 0.6000000000000001, 0.5000000000000001, 0.5, 0.5}},
      {"in from beyond the largest", 4.0, zoomedIn, {3.0}},
      {"out from below the smallest", 0.25, zoomedOut, {0.5}},
      {"out from the largest", 3.0, zoomedOut, {2.9}},
  };
  for (const Case& c : cases) {
    double zoom = c.from;
    for (std::size_t i = 0; i < c.expected.size(); ++i) {
      zoom = c.step(zoom);
      EXPECT_EQ(zoom, c.expected[i]) << c.name << ", step " << i + 1;
    }
  }
  EXPECT_EQ(kActualSize, 1.0);
}

}  // namespace
}  // namespace tolvin
