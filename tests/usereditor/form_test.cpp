/*
 * Draws packed screen images into the text screen and reads the cells back as strings, characters
 * and attributes apart. The first tests feed small byte streams to the decoder; the later ones
 * compare the form and its boxes with expected rows. The tests share one screen, so each begins
 * with ScreenReset, which leaves blanks with attribute 0x07 and lets untouched cells be told from
 * drawn ones.
 */
#include <gtest/gtest.h>

#include <string>

#include "runtime/host/screen.h"
#include "runtime/usereditor/usereditor.h"

namespace {

// Characters and attributes of columns first..last (1-based) of a 1-based row.
std::string Chars(int row, int first = 1, int last = 80) {
  // Rows and columns count from 1 here, as in the start cell given to DrawPackedScreen, but the
  // screen reads count from 0. Both ends are included: columns 3 to 10 give 8 characters.
  std::string s;
  for (int c = first; c <= last; ++c) s += static_cast<char>(ScreenCharAt(c - 1, row - 1));
  return s;
}
std::string Attrs(int row, int first = 1, int last = 80) {
  std::string s;
  for (int c = first; c <= last; ++c) s += static_cast<char>(ScreenAttrAt(c - 1, row - 1));
  return s;
}
std::string Times(int n, char c) { return std::string(static_cast<std::size_t>(n), c); }

TEST(PackedScreen, EveryByteKindDraws) {
  ScreenReset();
  // fg 14, bg 1, "AB", 3 blanks, 2 x "=", blink toggle, "C", ignored 0x1C, new line, "D"
  const std::uint8_t image[] = {0x0E, 0x11, 'A', 'B', 0x19, 2, 0x1A, 1, '=', 0x1B, 'C', 0x1C, 0x18, 'D'};
  usereditor::DrawPackedScreen(image, sizeof image, 3, 2);
  // A run's count byte is one less than its length: 2 gives three blanks, 1 gives two equals
  // signs. That makes 2 + 3 + 2 + 1 = 8 cells, columns 3 to 10; the ignored byte takes none.
  EXPECT_EQ(Chars(2, 3, 10), "AB   ==C");
  EXPECT_EQ(Attrs(2, 3, 10), Times(7, '\x1E') + "\x9E");  // blink inverted before "C"
  EXPECT_EQ(Chars(3, 3, 3), "D");                         // the new line starts under the start cell
  EXPECT_EQ(Attrs(3, 3, 3), "\x9E");
}

TEST(PackedScreen, ColourBytesKeepTheOtherHalf) {
  ScreenReset();
  // Blink on, background 4, foreground 2: each byte changes only its own bits.
  const std::uint8_t image[] = {0x1B, 0x14, 'a', 0x02, 'b', 0x17, 'c', 0x1B, 'd'};
  usereditor::DrawPackedScreen(image, sizeof image, 1, 1);
  EXPECT_EQ(Chars(1, 1, 4), "abcd");
  // Decoding starts from attribute 0, not from the 0x07 of a reset cell: blink 0x80 plus
  // background 0x40 gives 0xC0. Foreground 2 then makes 0xC2, background 7 makes 0xF2, and the
  // second toggle takes 0x80 off again.
  EXPECT_EQ(Attrs(1, 1, 4), "\xC0\xC2\xF2\x72");
}

TEST(PackedScreen, TextRunsOnIntoTheNextRowAndNothingPastTheScreen) {
  ScreenReset();
  const std::uint8_t wrap[] = {0x07, 'x', 'y', 'z'};
  usereditor::DrawPackedScreen(wrap, sizeof wrap, 79, 3);
  // Running past column 80 goes on at column 1 of the next row, unlike the new line byte, which
  // returns to the start column.
  EXPECT_EQ(Chars(3, 79, 80) + Chars(4, 1, 1), "xyz");

  const std::uint8_t image[] = {0x07, 0x1A, 255, 'x', 0x1A, 255, 'y', 0x18, 0x18, 'q'};
  usereditor::DrawPackedScreen(image, sizeof image, 80, 25);  // 512 cells from the very last one
  // Only the first x fits; the other 511 cells, the new lines and the q must be dropped without
  // scrolling. With no reset before the next draws, text wrapped round to the top would show in
  // the blanks checked below.
  EXPECT_EQ(Chars(25, 80, 80), "x");
  const std::uint8_t truncated[] = {0x41, 0x19};
  usereditor::DrawPackedScreen(truncated, sizeof truncated, 1, 1);  // a run without its count draws nothing
  EXPECT_EQ(Chars(1, 1, 2), "A ");
  // The count is present but the character to repeat is not; 3 would have drawn four cells.
  const std::uint8_t shortRun[] = {0x1A, 3};
  usereditor::DrawPackedScreen(shortRun, sizeof shortRun, 1, 2);
  EXPECT_EQ(Chars(2, 1, 4), "    ");
}

TEST(UserForm, GoldenRowsOfTheFormImage) {
  ScreenReset();
  usereditor::DrawUserFormImage();
  // 0xB0 fills the cells where a field's value goes.
  const std::string shade35 = Times(35, '\xB0');
  EXPECT_EQ(Chars(1), "\xD5" + Times(69, '\xCD') + "Edit user" + "\xB8");
  EXPECT_EQ(Chars(2),
            "\xB3" + Times(4, ' ') + "Name : " + shade35 + Times(16, ' ') + "Flags : " + Times(8, ' ') + "\xB3");
  EXPECT_EQ(Chars(5),
            "\xB3"
            "Password : Not visible" +
                Times(38, ' ') + "UploadK : " + Times(7, '\xB0') + " \xB3");
  const std::string help = "(TAB) Next field      (SHIFT-TAB) Previous field      (ESC) Exit";
  EXPECT_EQ(Chars(24), "\xB3" + Times(7, ' ') + help + Times(78 - 7 - static_cast<int>(help.size()), ' ') + "\xB3");
  EXPECT_EQ(Chars(25), "\xD4" + Times(78, '\xCD') + "\xBE");
  for (int row : {1, 2, 5, 25}) EXPECT_EQ(Attrs(row), Times(80, '\x07')) << "row " << row;
  EXPECT_EQ(Attrs(24), "\x07" + Times(78, '\x1E') + "\x07");
}

TEST(UserForm, EveryLabelEndsRightBeforeItsValue) {
  ScreenReset();
  usereditor::DrawUserFormImage();
  struct Case {
    int Row, Column;  // where the value begins
    std::string Label, Place;
  };
  const std::string s = "\xB0";
  const Case cases[] = {
      {3, 13, "Handle", Times(35, '\xB0')},
      {4, 13, "Location", Times(25, '\xB0')},
      {6, 13, "Security", Times(5, '\xB0')},
      {9, 13, "A flags", "--------"},
      {12, 13, "D flags", "--------"},
      {13, 13, "Credit", Times(7, '\xB0')},
      {16, 13, "Sex", Times(7, '\xB0')},
      {18, 11, "Fwd", Times(35, '\xB0')},
      {22, 11, "Comnt", Times(66, '\xB0')},
      {6, 41, "Last time", s + s + " " + s + s},
      {10, 41, "Birthdate", s + s + " " + s + s + " " + s + s},
      {11, 44, "Time remaining", Times(6, '\xB0')},
      {12, 44, "Screen length", Times(5, '\xB0')},
      {15, 44, "Date format", Times(9, '\xB0')},
      {11, 72, "Last msg area", Times(3, '\xB0')},
      {15, 72, "Protocol", s},
      {16, 72, "Language", Times(3, '\xB0')},
  };
  for (const Case& c : cases) {
    std::string label = c.Label + " : ";
    // Works back from the value: "Security : " has 11 characters, 13 - 11 = 2, so the cell before
    // it is the frame in column 1. Comparing that cell too catches a shifted or longer label.
    int first = c.Column - static_cast<int>(label.size());
    std::string before = first == 2 ? "\xB3" : " ";
    EXPECT_EQ(Chars(c.Row, first - 1, c.Column + static_cast<int>(c.Place.size()) - 1), before + label + c.Place)
        << c.Label;
  }
  // Nothing of row 17 and row 23 but the frame.
  for (int row : {17, 23}) EXPECT_EQ(Chars(row), "\xB3" + Times(78, ' ') + "\xB3");
}

TEST(UserForm, GoldenBoxes) {
  ScreenReset();
  usereditor::DrawUserPasswordImage();
  EXPECT_EQ(Chars(3, 11, 43), "\xDA" + Times(21, '\xC4') + " Password " + "\xBF");
  EXPECT_EQ(Chars(4, 11, 43), "\xB3" + Times(31, ' ') + "\xB3");
  EXPECT_EQ(Chars(5, 11, 43), "\xB3 Enter new password? (y,N) \xB0   \xB3");
  EXPECT_EQ(Attrs(5, 11, 43), "\x07\x07" + Times(27, '\x1E') + "\x07\x07\x07\x07");
  EXPECT_EQ(Chars(7, 11, 43), "\xC0" + Times(31, '\xC4') + "\xD9");
  EXPECT_EQ(Attrs(7, 11, 43), Times(33, '\x07'));
  EXPECT_EQ(Chars(8, 11, 43), Times(33, ' '));  // nothing below the box

  ScreenReset();
  usereditor::DrawUserFlagImage();
  EXPECT_EQ(Chars(2, 51, 76), "\xDA" + Times(12, '\xC4') + " Edit flags " + "\xBF");
  EXPECT_EQ(Chars(3, 51, 76), "\xB3" + Times(12, ' ') + "Deleted : " + "  \xB3");
  // Labels are right-aligned to end in column 73, leaving columns 74 and 75 before the frame.
  EXPECT_EQ(Chars(6, 51, 76), "\xB3" + Times(6, ' ') + "ANSI graphics : " + "  \xB3");
  EXPECT_EQ(Chars(10, 51, 76), "\xB3 Full screen editor : " + std::string("  \xB3"));
  EXPECT_EQ(Chars(18, 51, 76), "\xB3" + Times(10, ' ') + "Post bill : " + "  \xB3");
  EXPECT_EQ(Chars(19, 51, 76), "\xC0" + Times(24, '\xC4') + "\xD9");
  for (int row = 2; row <= 19; ++row) EXPECT_EQ(Attrs(row, 51, 76), Times(26, '\x07')) << row;

  ScreenReset();
  usereditor::DrawUserSaveImage();
  // The drawn area is one cell larger than the frame on every side: rows 9 to 13 and columns 25 to
  // 55 around a frame in rows 10 to 12 and columns 26 to 54.
  EXPECT_EQ(Chars(9, 25, 55), Times(31, ' '));
  EXPECT_EQ(Chars(10, 25, 55), " \xDA" + Times(27, '\xC4') + "\xBF ");
  EXPECT_EQ(Chars(11, 25, 55), " \xB3  Save changes (Y/n) ? \xB0   \xB3 ");
  EXPECT_EQ(Chars(12, 25, 55), " \xC0" + Times(27, '\xC4') + "\xD9 ");
  EXPECT_EQ(Chars(13, 25, 55), Times(31, ' '));
  for (int row = 9; row <= 13; ++row) EXPECT_EQ(Attrs(row, 25, 55), Times(31, '\x70')) << row;
  EXPECT_EQ(Attrs(14, 25, 55), Times(31, '\x07'));
}

}  // namespace
