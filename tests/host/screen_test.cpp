#include <gtest/gtest.h>

#include <string>

#include "runtime/host/screen.h"

namespace {

std::string RowText(int row) {
  std::string s;
  for (int c = 0; c < ScreenColumns; ++c) s += static_cast<char>(ScreenCharAt(c, row));
  return s;
}

TEST(Screen, WritesWrapAndScrollInsideTheWindow) {
  ScreenReset();
  ScreenSetWindow(1, 1, 80, 23);
  ScreenGotoXY(79, 23);
  ScreenWrite("ab");
  // "a" at column 79, "b" at 80 wraps to the next line, which scrolls the window.
  EXPECT_EQ(ScreenCharAt(78, 21), 'a');
  EXPECT_EQ(ScreenCharAt(79, 21), 'b');
  EXPECT_EQ(ScreenWhereX(), 1);
  EXPECT_EQ(ScreenWhereY(), 23);
  EXPECT_EQ(RowText(22), std::string(80, ' '));
  EXPECT_EQ(ScreenCharAt(0, 23), ' ');  // rows outside the window are untouched
}

TEST(Screen, ControlCharactersMoveTheCursor) {
  ScreenReset();
  ScreenGotoXY(5, 3);
  ScreenWrite("\b\b");
  EXPECT_EQ(ScreenWhereX(), 3);
  ScreenWrite("\r");
  EXPECT_EQ(ScreenWhereX(), 1);
  ScreenWrite("\b\n");
  EXPECT_EQ(ScreenWhereX(), 1);
  EXPECT_EQ(ScreenWhereY(), 4);
}

TEST(Screen, GotoOutsideTheWindowIsIgnored) {
  ScreenReset();
  ScreenSetWindow(1, 1, 80, 23);
  ScreenGotoXY(10, 5);
  ScreenGotoXY(1, 24);
  EXPECT_EQ(ScreenWhereX(), 10);
  EXPECT_EQ(ScreenWhereY(), 5);
  ScreenGotoXY(81, 1);
  EXPECT_EQ(ScreenWhereX(), 10);
}

TEST(Screen, AGlyphInTheLastColumnLeavesAWrapPendingUntilTheCursorMoves) {
  struct Step {
    const char* After;
    bool Pending;
  };
  // Each step starts with a glyph just written in column 80 of row 5.
  const Step steps[] = {{"", true}, {"\a", true}, {"x", false}, {"\b", false}, {"\r", false}, {"\n", false}};
  for (const Step& step : steps) {
    SCOPED_TRACE(testing::Message() << "after " << int(step.After[0]));
    ScreenReset();
    ScreenGotoXY(79, 5);
    ScreenWrite("a");
    EXPECT_FALSE(ScreenWrapPending());
    ScreenWrite("b");
    ScreenWrite(step.After);
    EXPECT_EQ(ScreenWrapPending(), step.Pending);
  }
  ScreenGotoXY(80, 6);
  ScreenWrite("c");
  ScreenGotoXY(1, 7);  // even to where the wrap put it
  EXPECT_FALSE(ScreenWrapPending());
  ScreenGotoXY(80, 7);
  ScreenWrite("d");
  ScreenClearWindow();
  EXPECT_FALSE(ScreenWrapPending());
}

TEST(Screen, InsertAndDeleteLineMoveTheRowsBelow) {
  ScreenReset();
  ScreenGotoXY(1, 2);
  ScreenWrite("two");
  ScreenGotoXY(1, 1);
  ScreenInsertLine();
  EXPECT_EQ(RowText(2).substr(0, 3), "two");
  ScreenDeleteLine();
  EXPECT_EQ(RowText(1).substr(0, 3), "two");
  EXPECT_EQ(RowText(24), std::string(80, ' '));
}

}  // namespace
