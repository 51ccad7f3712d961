#include <gtest/gtest.h>

#include <cstring>
#include <random>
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

// ScreenWrite takes stretches of glyphs at once: it must leave the cells, the
// cursor and the pending wrap exactly as writing each byte alone does.
// Also up to a stop byte, and with long stretches of glyphs between the
// cursor controls as well as short ones.
TEST(Screen, WritingATextIsWritingEachOfItsBytes) {
  struct Place {
    int Left, Top, Right, Bottom, Column, Row;
  };
  const Place places[] = {{1, 1, 80, 25, 1, 1}, {1, 1, 80, 23, 75, 23}, {11, 4, 20, 6, 9, 3}, {80, 1, 80, 25, 1, 25}};
  std::mt19937 random(7);
  const char glyphs[] = "abc XYZ\xb3\xc4\xdb\x1b\x00";
  const char controls[] = "\x07\x08\x0a\x0d";
  for (int round = 0; round < 600; ++round) {
    const Place& p = places[round % 4];
    const unsigned controlEvery = round % 2 ? 4 : 70;
    const bool untilEsc = round % 3 == 0;
    std::string text;
    int length = static_cast<int>(random() % 300);
    for (int i = 0; i < length; ++i)
      text += random() % controlEvery == 0 ? controls[random() % 4] : glyphs[random() % (sizeof glyphs - 1)];
    std::string shown = untilEsc ? text.substr(0, text.find('\x1b')) : text;
    std::uint8_t byByte[ScreenBytes];
    int column = 0, row = 0;
    bool pending = false;
    for (int pass = 0; pass < 2; ++pass) {
      ScreenReset();
      ScreenSetWindow(p.Left, p.Top, p.Right, p.Bottom);
      ScreenGotoXY(p.Column, p.Row);
      CurrentAttr = static_cast<std::uint8_t>(0x10 + round % 7);
      if (pass == 0) {
        for (char c : shown) ScreenWriteChar(static_cast<std::uint8_t>(c));
        std::memcpy(byByte, ScreenMemory, ScreenBytes);
        column = ScreenCursorColumn();
        row = ScreenCursorRow();
        pending = ScreenWrapPending();
      } else {
        if (untilEsc) {
          const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
          ASSERT_EQ(ScreenWriteUntil(bytes, text.size(), 0x1b), shown.size()) << "round " << round;
        } else {
          ScreenWrite(text);
        }
        ASSERT_EQ(std::memcmp(byByte, ScreenMemory, ScreenBytes), 0) << "round " << round;
        ASSERT_EQ(ScreenCursorColumn(), column) << "round " << round;
        ASSERT_EQ(ScreenCursorRow(), row) << "round " << round;
        ASSERT_EQ(ScreenWrapPending(), pending) << "round " << round;
      }
    }
  }
  ScreenReset();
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
