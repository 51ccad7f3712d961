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

// Where the writes below start: the window and the cursor in it.
struct Place {
  int Left, Top, Right, Bottom, Column, Row;
};
const Place Places[] = {{1, 1, 80, 25, 1, 1}, {1, 1, 80, 23, 75, 23}, {11, 4, 20, 6, 9, 3}, {80, 1, 80, 25, 1, 25}};

// From the same start (the cells before, the place, the attribute), writing
// one piece at a time and all at once must leave the same cells, cursor and
// pending wrap.
template <typename OneAtATime, typename AllAtOnce>
void ExpectTheSameBothWays(const Place& p, std::uint8_t attr, const std::uint8_t (&before)[ScreenBytes], int round,
                           OneAtATime oneAtATime, AllAtOnce allAtOnce) {
  std::uint8_t each[ScreenBytes];
  int column = 0, row = 0;
  bool pending = false;
  for (int pass = 0; pass < 2; ++pass) {
    ScreenReset();
    std::memcpy(ScreenCells(), before, ScreenBytes);
    ScreenSetWindow(p.Left, p.Top, p.Right, p.Bottom);
    ScreenGotoXY(p.Column, p.Row);
    ScreenSetAttr(attr);
    if (pass == 0) {
      oneAtATime();
      std::memcpy(each, ScreenCells(), ScreenBytes);
      column = ScreenCursorColumn();
      row = ScreenCursorRow();
      pending = ScreenWrapPending();
    } else {
      allAtOnce();
      ASSERT_EQ(std::memcmp(each, ScreenCells(), ScreenBytes), 0) << "round " << round;
      ASSERT_EQ(ScreenCursorColumn(), column) << "round " << round;
      ASSERT_EQ(ScreenCursorRow(), row) << "round " << round;
      ASSERT_EQ(ScreenWrapPending(), pending) << "round " << round;
    }
  }
}

// ScreenWrite takes stretches of glyphs at once: it must leave the cells, the
// cursor and the pending wrap exactly as writing each byte alone does.
// Also up to a stop byte, and with long stretches of glyphs between the
// cursor controls as well as short ones.
TEST(Screen, WritingATextIsWritingEachOfItsBytes) {
  std::mt19937 random(7);
  const char glyphs[] = "abc XYZ\xb3\xc4\xdb\x1b\x00";
  const char controls[] = "\x07\x08\x0a\x0d";
  for (int round = 0; round < 600; ++round) {
    const Place& p = Places[round % 4];
    const unsigned controlEvery = round % 2 ? 4 : 70;
    const bool untilEsc = round % 3 == 0;
    std::string text;
    int length = static_cast<int>(random() % 300);
    for (int i = 0; i < length; ++i)
      text += random() % controlEvery == 0 ? controls[random() % 4] : glyphs[random() % (sizeof glyphs - 1)];
    std::string shown = untilEsc ? text.substr(0, text.find('\x1b')) : text;
    // Cells that differ from each other and from what is written, so that a
    // cell put beyond a run shows.
    std::uint8_t before[ScreenBytes];
    for (std::uint8_t& b : before) b = static_cast<std::uint8_t>(random());
    ExpectTheSameBothWays(
        p, static_cast<std::uint8_t>(0x10 + round % 7), before, round,
        [&] {
          for (char c : shown) ScreenWriteChar(static_cast<std::uint8_t>(c));
        },
        [&] {
          if (untilEsc) {
            const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
            ASSERT_EQ(ScreenWriteUntil(bytes, text.size(), 0x1b), shown.size()) << "round " << round;
          } else {
            ScreenWrite(text);
          }
        });
    if (::testing::Test::HasFatalFailure()) return;
  }
  ScreenReset();
}

// A character written count times at once leaves the cells, the cursor and
// the pending wrap as writing it count times alone does: glyphs and cursor
// controls, from every kind of place, across rows and through scrolls.
TEST(Screen, WritingACharacterRepeatedIsWritingItEachTime) {
  const std::uint8_t characters[] = {'x', 0xdb, 0x1b, 0x00, 0x07, 0x08, 0x0a, 0x0d};
  std::mt19937 random(19);
  for (int round = 0; round < 400; ++round) {
    const Place& p = Places[round % 4];
    const std::uint8_t ch = characters[round % 8];
    const int count = round % 5 == 0 ? 255 : static_cast<int>(random() % 100);
    std::uint8_t before[ScreenBytes];
    for (std::uint8_t& b : before) b = static_cast<std::uint8_t>(random());
    ExpectTheSameBothWays(
        p, static_cast<std::uint8_t>(0x10 + round % 7), before, round,
        [&] {
          for (int i = 0; i < count; ++i) ScreenWriteChar(ch);
        },
        [&] { ScreenWriteRepeated(ch, count); });
    if (::testing::Test::HasFatalFailure()) return;
  }
  ScreenReset();
}

// A row is blanked from the cursor to the window's right edge, whatever the
// two columns: no cell before the cursor or past the edge changes.
TEST(Screen, ClearingToTheEndOfTheRowBlanksOnlyThoseCells) {
  std::mt19937 random(11);
  for (int right : {1, 7, 8, 9, 16, 17, 40, 79, 80}) {
    for (int column = 1; column <= right; ++column) {
      std::uint8_t before[ScreenBytes];
      for (std::uint8_t& b : before) b = static_cast<std::uint8_t>(random());
      ScreenReset();
      std::memcpy(ScreenCells(), before, ScreenBytes);
      ScreenSetWindow(1, 2, right, 25);
      ScreenGotoXY(column, 24);
      ScreenSetAttr(0x1E);
      ScreenClearEol();
      std::uint8_t* expected = before + 24 * 160;  // screen row 25
      for (int c = column - 1; c < right; ++c) {
        expected[2 * c] = ' ';
        expected[2 * c + 1] = 0x1E;
      }
      ASSERT_EQ(std::memcmp(before, ScreenCells(), ScreenBytes), 0) << "right " << right << " column " << column;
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

// Scrolling a window up (a line feed on its last row), inserting and deleting
// a line move only the window's cells, full-width windows and narrow ones alike.
TEST(Screen, ScrollingMovesTheWindowsCellsOnly) {
  struct Case {
    const char* Name;
    int Left, Top, Right, Bottom;
  };
  const Case cases[] = {{"whole screen", 1, 1, 80, 25},
                        {"full-width rows 3 to 20", 1, 3, 80, 20},
                        {"narrow", 11, 4, 20, 6},
                        {"one row", 1, 25, 80, 25}};
  enum Op { Up, Insert, Delete };
  for (const Case& c : cases) {
    for (Op op : {Up, Insert, Delete}) {
      SCOPED_TRACE(testing::Message() << c.Name << ", operation " << op);
      ScreenReset();
      for (int r = 0; r < ScreenRows; ++r)
        for (int col = 0; col < ScreenColumns; ++col)
          ScreenPutCell(col, r, static_cast<std::uint8_t>('A' + (r * 7 + col) % 26), static_cast<std::uint8_t>(r));
      std::uint8_t before[ScreenBytes];
      std::memcpy(before, ScreenCells(), ScreenBytes);
      ScreenSetWindow(c.Left, c.Top, c.Right, c.Bottom);
      ScreenSetAttr(0x4E);
      const int height = c.Bottom - c.Top + 1;
      // The first window row that moves (zero-based, absolute).
      int from = c.Top - 1;
      if (op == Up) {
        ScreenGotoXY(1, height);
        ScreenWriteChar('\n');
      } else {
        int row = height > 1 ? 2 : 1;
        from = c.Top - 1 + row - 1;
        ScreenGotoXY(1, row);
        op == Insert ? ScreenInsertLine() : ScreenDeleteLine();
      }
      for (int r = 0; r < ScreenRows; ++r) {
        for (int col = 0; col < ScreenColumns; ++col) {
          const std::uint8_t* was = before + r * 160 + col * 2;
          const std::uint8_t* now = ScreenCells() + r * 160 + col * 2;
          bool inside = col >= c.Left - 1 && col < c.Right && r >= from && r < c.Bottom;
          const std::uint8_t* expected = was;
          std::uint8_t blank[2] = {' ', 0x4E};
          if (inside) {
            int source = op == Insert ? r - 1 : r + 1;
            bool fresh = op == Insert ? r == from : r == c.Bottom - 1;
            expected = fresh ? blank : before + source * 160 + col * 2;
          }
          ASSERT_TRUE(now[0] == expected[0] && now[1] == expected[1]) << "row " << r << ", column " << col;
        }
      }
    }
  }
  ScreenReset();
}

}  // namespace

// A scroll of the whole width turns the rows' places instead of moving the
// rows: the cells must read as moving them would leave them, however such
// scrolls, narrower ones, inserted and deleted lines and reads of the cells
// follow each other.
TEST(Screen, ScrolledRowsReadInOrderWhateverCameBetween) {
  std::mt19937 random(11);
  for (int round = 0; round < 300; ++round) {
    ScreenReset();
    std::uint8_t model[ScreenRows][ScreenColumns * 2];
    for (int r = 0; r < ScreenRows; ++r)
      for (int c = 0; c < ScreenColumns; ++c) {
        model[r][2 * c] = static_cast<std::uint8_t>('A' + (r * 7 + c + round) % 26);
        model[r][2 * c + 1] = static_cast<std::uint8_t>(r);
        ScreenPutCell(c, r, model[r][2 * c], model[r][2 * c + 1]);
      }
    const int top = 1 + static_cast<int>(random() % ScreenRows);
    const int bottom = top + static_cast<int>(random() % (ScreenRows + 1 - top));
    // Rows a..b (zero-based) of columns l..r move up (or down) by one; the row
    // that comes free is blank in the current attribute.
    auto move = [&](int a, int b, int l, int r, bool up) {
      for (int k = 0; k < b - a; ++k) {
        int to = up ? a + k : b - k, from = up ? to + 1 : to - 1;
        std::memcpy(&model[to][2 * l], &model[from][2 * l], 2 * (r - l + 1));
      }
      for (int c = l; c <= r; ++c) {
        model[up ? b : a][2 * c] = ' ';
        model[up ? b : a][2 * c + 1] = CurrentAttr;
      }
    };
    for (int step = 0; step < 80; ++step) {
      const bool narrow = random() % 4 == 0;
      const int left = narrow ? 3 : 1, right = narrow ? 70 : ScreenColumns;
      ScreenSetWindow(left, top, right, bottom);
      ScreenSetAttr(static_cast<std::uint8_t>(0x30 + step % 9));
      const int row = static_cast<int>(random() % (bottom - top + 1));  // within the window
      switch (random() % 4) {
        case 0:
          ScreenGotoXY(1, bottom - top + 1);
          ScreenWrite("\r\n");
          move(top - 1, bottom - 1, left - 1, right - 1, true);
          break;
        case 1:
          ScreenGotoXY(1, row + 1);
          ScreenDeleteLine();
          move(top - 1 + row, bottom - 1, left - 1, right - 1, true);
          break;
        case 2:
          ScreenGotoXY(1, row + 1);
          ScreenInsertLine();
          move(top - 1 + row, bottom - 1, left - 1, right - 1, false);
          break;
        default:
          ASSERT_EQ(std::memcmp(ScreenCells(), model, ScreenBytes), 0) << "round " << round << " step " << step;
      }
      const int c = static_cast<int>(random() % ScreenColumns), r = static_cast<int>(random() % ScreenRows);
      ASSERT_EQ(ScreenCharAt(c, r), model[r][2 * c]) << "round " << round << " step " << step;
      ASSERT_EQ(ScreenAttrAt(c, r), model[r][2 * c + 1]) << "round " << round << " step " << step;
    }
    ASSERT_EQ(std::memcmp(ScreenCells(), model, ScreenBytes), 0) << "round " << round;
  }
}
