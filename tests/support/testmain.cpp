// Test entry: no sysop console and no caller's line unless a test asks for one.
#include <gtest/gtest.h>

#include <cstdlib>

#include "door/runtime_start.h"

int main(int argc, char** argv) {
  setenv("KESTRA_CONSOLE", "none", 0);
  // The layers joined as in the door; the tests set up everything else.
  InstallRuntimeSlots();
  ::testing::GTEST_FLAG(death_test_style) = "threadsafe";
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
