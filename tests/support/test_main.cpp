// The tests' main: Google Test's, with the processes each test starts ending with it.
#include <gtest/gtest.h>

#include "support/test_children.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  tolvin::testing::endChildrenWithEachTest();
  return RUN_ALL_TESTS();
}
