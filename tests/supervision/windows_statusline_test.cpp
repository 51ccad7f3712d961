// Screen windows with the status line: a full-screen restore draws the page
// on show again, and a smaller one leaves the status rows alone.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "runtime/host/line.h"
#include "runtime/host/screen.h"
#include "runtime/supervision/statusline.h"
#include "runtime/terminal/output.h"
#include "runtime/terminal/termstate.h"
#include "runtime/terminal/windows.h"
#include "terminal/windowsfixture.h"

namespace {

using namespace windowstest;

TEST_F(Windows, FullRestorePutsEverythingBackAndRedrawsTheStatusLine) {
  Paint();  // the status rows too: only a redraw brings the page back
  ScreenGotoXY(12, 4);
  ScreenSetAttr(0x1F);
  terminal::SetRemoteAttr(0x1E);
  std::uint8_t before[ScreenBytes];
  std::memcpy(before, ScreenCells(), ScreenBytes);
  terminal::ScreenSave* save = terminal::SaveWindow(1, 1, 80, 25);

  // A sysop-side screen draws over everything in other colours.
  records::ExitInfo.StatusLinePage = 10;
  ScreenSetWindow(1, 1, 80, 25);
  ScreenSetAttr(0x70);
  ScreenClearWindow();
  ScreenWrite("user editor");
  records::ExitInfo.StatusLinePage = 1;  // the same page is selected again

  terminal::RestoreWindow(save);
  EXPECT_EQ(std::memcmp(ScreenCells(), before, ScreenColumns * 23 * 2), 0);
  CountedString line1, line2;
  supervision::BuildStatusPage(1, line1, line2);
  EXPECT_EQ(RowText(1, 24, line1.Length()), line1.Str());
  EXPECT_EQ(RowText(1, 25, line2.Length()), line2.Str());
  EXPECT_EQ(ScreenAttrAt(0, 23), supervision::StatusAttribute());
  EXPECT_EQ(ScreenCursorColumn(), 12);
  EXPECT_EQ(ScreenCursorRow(), 4);
  EXPECT_EQ(ScreenWindow().Bottom, 23);
  EXPECT_EQ(CurrentAttr, 0x1E);
  EXPECT_EQ(terminal::RemoteAttr, 0x1E);
  // The next colour change sends only what differs from the caller's state.
  terminal::SetBackground(0);
  EXPECT_EQ(LineTakeSent(), "\x1b[40m");
}

TEST_F(Windows, SmallRestoreLeavesTheStatusLineAlone) {
  Paint();
  ScreenGotoXY(3, 3);
  terminal::SetRemoteAttr(0x07);
  std::uint8_t before[ScreenBytes];
  std::memcpy(before, ScreenCells(), ScreenBytes);
  terminal::ScreenSave* save = terminal::SaveWindow(20, 5, 40, 10);
  for (int r = 0; r < ScreenRows; ++r)
    for (int c = 0; c < ScreenColumns; ++c) ScreenPutCell(c, r, '#', 0x4E);
  ScreenGotoXY(70, 20);
  ScreenSetAttr(0x4E);
  terminal::SetRemoteAttr(0x4E);
  terminal::RestoreWindow(save);
  for (int r = 0; r < ScreenRows; ++r) {
    for (int c = 0; c < ScreenColumns; ++c) {
      bool inside = c >= 19 && c < 59 && r >= 4 && r < 14;
      std::uint8_t ch = inside ? before[r * 160 + c * 2] : '#';
      std::uint8_t attr = inside ? before[r * 160 + c * 2 + 1] : 0x4E;
      ASSERT_EQ(ScreenCharAt(c, r), ch) << c << "," << r;
      ASSERT_EQ(ScreenAttrAt(c, r), attr) << c << "," << r;
    }
  }
  EXPECT_EQ(ScreenWhereX(), 3);
  EXPECT_EQ(ScreenWhereY(), 3);
  EXPECT_EQ(CurrentAttr, 0x07);
  EXPECT_EQ(LineTakeSent(), "");
}

}  // namespace
