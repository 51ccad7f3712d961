#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "door/runtime_start.h"
#include "runtime/host/line.h"
#include "runtime/host/screen.h"
#include "runtime/session/exitinfo.h"
#include "runtime/supervision/statusline.h"
#include "runtime/terminal/fossil.h"
#include "runtime/terminal/output.h"
#include "runtime/terminal/termstate.h"
#include "runtime/terminal/windows.h"
#include "support/startdoor.h"

namespace {

std::string RowText(int column, int row, int count) {
  std::string s;
  for (int c = column; c < column + count; ++c) s += static_cast<char>(ScreenCharAt(c - 1, row - 1));
  return s;
}

const std::uint8_t* Bytes(const ScreenSave* save) { return reinterpret_cast<const std::uint8_t*>(save); }

// A screen with a distinct character and attribute in every cell.
void Paint() {
  for (int r = 0; r < ScreenRows; ++r)
    for (int c = 0; c < ScreenColumns; ++c)
      ScreenPutCell(c, r, static_cast<std::uint8_t>('!' + (r * 7 + c) % 90), static_cast<std::uint8_t>(r * 11 + c));
}

class Windows : public ::testing::Test {
 protected:
  void SetUp() override {
    testsupport::StartDoor({.Modes = testsupport::Terminal::Ansi});
    ExitInfo.StatusLinePage = 1;
    ShowStatusPage(11);
    LineTakeSent();
  }
  void TearDown() override { testsupport::EndDoor(); }
};

TEST_F(Windows, SaveLaysOutTheHeaderAndTheCells) {
  Paint();
  ScreenGotoXY(7, 9);
  RemoteAttr = 0x1E;
  CurrentAttr = 0x4F;
  ExitInfo.StatusLinePage = 3;
  ScreenSave* save = SaveWindow(5, 2, 3, 2);
  const std::uint8_t* b = Bytes(save);
  const std::uint8_t header[8] = {5, 2, 7, 9, 3, 2, 0x1E, 3};
  EXPECT_EQ(std::memcmp(b, header, 8), 0);
  std::uint8_t cells[12];
  for (int j = 0; j < 2; ++j)
    for (int i = 0; i < 3; ++i) {
      cells[(j * 3 + i) * 2] = ScreenCharAt(4 + i, 1 + j);
      cells[(j * 3 + i) * 2 + 1] = ScreenAttrAt(4 + i, 1 + j);
    }
  EXPECT_EQ(std::memcmp(b + 8, cells, sizeof cells), 0);
  ExitInfo.StatusLinePage = 1;
  RestoreWindow(save);
}

TEST_F(Windows, FullRestorePutsEverythingBackAndRedrawsTheStatusLine) {
  Paint();  // the status rows too: only a redraw brings the page back
  ScreenGotoXY(12, 4);
  CurrentAttr = 0x1F;
  RemoteAttr = 0x1E;
  std::uint8_t before[ScreenBytes];
  std::memcpy(before, ScreenCells(), ScreenBytes);
  ScreenSave* save = SaveWindow(1, 1, 80, 25);

  // A sysop-side screen draws over everything in other colours.
  ExitInfo.StatusLinePage = 10;
  ScreenSetWindow(1, 1, 80, 25);
  CurrentAttr = 0x70;
  ScreenClearWindow();
  ScreenWrite("user editor");
  ExitInfo.StatusLinePage = 1;  // the same page is selected again

  RestoreWindow(save);
  EXPECT_EQ(std::memcmp(ScreenCells(), before, ScreenColumns * 23 * 2), 0);
  CountedString line1, line2;
  BuildStatusPage(1, line1, line2);
  EXPECT_EQ(RowText(1, 24, line1.Length()), line1.Str());
  EXPECT_EQ(RowText(1, 25, line2.Length()), line2.Str());
  EXPECT_EQ(ScreenAttrAt(0, 23), StatusAttribute());
  EXPECT_EQ(ScreenCursorColumn(), 12);
  EXPECT_EQ(ScreenCursorRow(), 4);
  EXPECT_EQ(ScreenWindow().Bottom, 23);
  EXPECT_EQ(CurrentAttr, 0x1E);
  EXPECT_EQ(RemoteAttr, 0x1E);
  // The next colour change sends only what differs from the caller's state.
  SetBackground(0);
  EXPECT_EQ(LineTakeSent(), "\x1b[40m");
}

TEST_F(Windows, SmallRestoreLeavesTheStatusLineAlone) {
  Paint();
  ScreenGotoXY(3, 3);
  RemoteAttr = 0x07;
  std::uint8_t before[ScreenBytes];
  std::memcpy(before, ScreenCells(), ScreenBytes);
  ScreenSave* save = SaveWindow(20, 5, 40, 10);
  for (int r = 0; r < ScreenRows; ++r)
    for (int c = 0; c < ScreenColumns; ++c) ScreenPutCell(c, r, '#', 0x4E);
  ScreenGotoXY(70, 20);
  CurrentAttr = 0x4E;
  RemoteAttr = 0x4E;
  RestoreWindow(save);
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

TEST_F(Windows, EmptyRectangleStillRestoresCursorAndAttributes) {
  Paint();
  ScreenGotoXY(40, 10);
  RemoteAttr = 0x2F;
  ScreenSave* save = SaveWindow(1, 1, 0, 25);
  EXPECT_EQ(Bytes(save)[4], 0);
  ScreenPutCell(0, 0, '#', 0x4E);
  ScreenGotoXY(1, 1);
  CurrentAttr = RemoteAttr = 0x07;
  RestoreWindow(save);
  EXPECT_EQ(ScreenCharAt(0, 0), '#');
  EXPECT_EQ(ScreenWhereX(), 40);
  EXPECT_EQ(ScreenWhereY(), 10);
  EXPECT_EQ(CurrentAttr, 0x2F);
  EXPECT_EQ(RemoteAttr, 0x2F);
}

// A rectangle reaching past the screen's edge keeps what lies on the screen
// and touches nothing outside it.
TEST_F(Windows, RectanglePastTheEdgeStaysOnTheScreen) {
  Paint();
  std::uint8_t before[ScreenBytes];
  std::memcpy(before, ScreenCells(), ScreenBytes);
  ScreenSave* save = SaveWindow(75, 20, 20, 10);
  for (int r = 0; r < ScreenRows; ++r)
    for (int c = 0; c < ScreenColumns; ++c) ScreenPutCell(c, r, '#', 0x4E);
  RestoreWindow(save);
  EXPECT_EQ(ScreenCharAt(74, 19), before[19 * 160 + 74 * 2]);
  EXPECT_EQ(ScreenCharAt(79, 24), before[24 * 160 + 79 * 2]);
  EXPECT_EQ(ScreenCharAt(73, 24), '#');
  RestoreWindow(nullptr);  // nothing to do
}

}  // namespace
