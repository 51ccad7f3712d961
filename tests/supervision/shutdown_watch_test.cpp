// The way out with the watch and the status line: the page on show is put
// back after the status line is hidden, and a minute falling due while the
// way out writes cannot skip the store.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "runtime/host/exit.h"
#include "runtime/supervision/watch.h"
#include "session/shutdownfixture.h"

using namespace sessiontest;

namespace {

TEST_F(ExitHandlerTest, OrderlyEndWritesNoErrorLineAndKeepsThePage) {
  EXPECT_EXIT(
      {
        StartSession();
        records::ExitInfo.StatusLinePage = 3;
        ExitProgram(0);
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_FALSE(Exists(Dir / "EXIT.LOG"));
  std::string stored = ReadText(Dir / "EXITINFO.BBS");
  ASSERT_EQ(stored.size(), records::ExitInfoSize);
  EXPECT_EQ(static_cast<std::uint8_t>(stored[2263]), 3);
}

TEST_F(ExitHandlerTest, MinuteFallingDueOnTheWayOutCannotSkipTheStore) {
  EXPECT_EXIT(
      {
        StartSessionOnTheLine();
        records::ExitInfo.TimeRemaining = 1;
        supervision::SetMinuteTicks(2 * 1092);  // the flush on the way out polls: the last minute is due
        records::ExitInfo.StatusLinePage = 4;
        ExitProgram(0);
      },
      ::testing::ExitedWithCode(0), "");
  std::string stored = ReadText(Dir / "EXITINFO.BBS");
  ASSERT_EQ(stored.size(), records::ExitInfoSize);
  records::ExitInfoRecord r;
  std::memcpy(&r, stored.data(), sizeof r);
  EXPECT_EQ(unsigned{r.TimeRemaining}, 1);
  EXPECT_EQ(unsigned{r.StatusLinePage}, 4);
}

}  // namespace
