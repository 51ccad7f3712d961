// Test entry: no sysop console and no caller's line unless a test asks for
// one, and the layers that the program links joined as in the door.
#include <gtest/gtest.h>

#include <cstdlib>

#include "support/layer.h"

int main(int argc, char** argv) {
  setenv("KESTRA_CONSOLE", "none", 0);
  // The tests set up everything else.
  testsupport::InstallLayerSlots();
  ::testing::GTEST_FLAG(death_test_style) = "threadsafe";
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
