/*
 * Tests saving a screen rectangle and putting it back, on the painted screen of the shared
 * fixture. A save holds an eight-byte header followed by a character and attribute pair for each
 * cell, row by row. Each save is handed to RestoreWindow, which brings back the cells together
 * with the cursor and attributes.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "runtime/host/line.h"
#include "runtime/host/screen.h"
#include "runtime/terminal/fossil.h"
#include "runtime/terminal/output.h"
#include "runtime/terminal/termstate.h"
#include "runtime/terminal/windows.h"
#include "support/startdoor.h"
#include "windowsfixture.h"

namespace {

using namespace windowstest;

const std::uint8_t* Bytes(const terminal::ScreenSave* save) { return reinterpret_cast<const std::uint8_t*>(save); }

TEST_F(Windows, SaveLaysOutTheHeaderAndTheCells) {
  Paint();
  ScreenGotoXY(7, 9);
  terminal::SetRemoteAttr(0x1E);
  // Differs from the remote attribute, so the 0x1E expected in the header can only be the remote
  // one.
  ScreenSetAttr(0x4F);
  records::ExitInfo.StatusLinePage = 3;
  terminal::ScreenSave* save = terminal::SaveWindow(5, 2, 3, 2);
  const std::uint8_t* b = Bytes(save);
  const std::uint8_t header[8] = {5, 2, 7, 9, 3, 2, 0x1E, 3};
  EXPECT_EQ(std::memcmp(b, header, 8), 0);
  std::uint8_t cells[12];
  for (int j = 0; j < 2; ++j)
    for (int i = 0; i < 3; ++i) {
      // The window corner is 1-based and these reads are 0-based, so column 5, row 2 becomes 4, 1.
      cells[(j * 3 + i) * 2] = ScreenCharAt(4 + i, 1 + j);
      cells[(j * 3 + i) * 2 + 1] = ScreenAttrAt(4 + i, 1 + j);
    }
  EXPECT_EQ(std::memcmp(b + 8, cells, sizeof cells), 0);
  records::ExitInfo.StatusLinePage = 1;
  terminal::RestoreWindow(save);
}

TEST_F(Windows, EmptyRectangleStillRestoresCursorAndAttributes) {
  Paint();
  ScreenGotoXY(40, 10);
  terminal::SetRemoteAttr(0x2F);
  terminal::ScreenSave* save = terminal::SaveWindow(1, 1, 0, 25);
  EXPECT_EQ(Bytes(save)[4], 0);
  // Marks the rectangle's corner; with width 0 no cell is saved, so the mark must survive the
  // restore.
  ScreenPutCell(0, 0, '#', 0x4E);
  ScreenGotoXY(1, 1);
  ScreenSetAttr(0x07);
  terminal::SetRemoteAttr(0x07);
  terminal::RestoreWindow(save);
  EXPECT_EQ(ScreenCharAt(0, 0), '#');
  EXPECT_EQ(ScreenWhereX(), 40);
  EXPECT_EQ(ScreenWhereY(), 10);
  EXPECT_EQ(CurrentAttr, 0x2F);
  EXPECT_EQ(terminal::RemoteAttr, 0x2F);
}

// A rectangle reaching past the screen's edge keeps what lies on the screen
// and touches nothing outside it.
TEST_F(Windows, RectanglePastTheEdgeStaysOnTheScreen) {
  Paint();
  std::uint8_t before[ScreenBytes];
  std::memcpy(before, ScreenCells(), ScreenBytes);
  terminal::ScreenSave* save = terminal::SaveWindow(75, 20, 20, 10);
  for (int r = 0; r < ScreenRows; ++r)
    for (int c = 0; c < ScreenColumns; ++c) ScreenPutCell(c, r, '#', 0x4E);
  terminal::RestoreWindow(save);
  // Corner 75, 20 is cell 74, 19 counted from 0, at byte 19 * 160 + 148 = 3188.
  EXPECT_EQ(ScreenCharAt(74, 19), before[19 * 160 + 74 * 2]);
  EXPECT_EQ(ScreenCharAt(79, 24), before[24 * 160 + 79 * 2]);
  EXPECT_EQ(ScreenCharAt(73, 24), '#');
  terminal::RestoreWindow(nullptr);  // nothing to do
}

}  // namespace
