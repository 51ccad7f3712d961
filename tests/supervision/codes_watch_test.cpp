// The code filter with the watch over the call: a hang-up code drops the
// carrier, and the watch ends the door.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "terminal/codesfixture.h"

namespace codestest {
namespace {

TEST_F(CodeFilterTest, CtrlKXHangsUpTheCaller) {
  TempDir dir;
  records::SetDoorDir(dir.Sub("door").c_str());  // the log of the lost carrier goes here
  EXPECT_EXIT(
      {
        terminal::Write("bye\x0bX");
        std::fprintf(stderr, "still here");
        std::exit(3);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace codestest
