#include <gtest/gtest.h>

#include <string>

#include "runtime/host/screen.h"
#include "runtime/usereditor/usereditor.h"

namespace {

std::string Row(int row) {  // 1-based
  std::string s;
  for (int c = 0; c < ScreenColumns; ++c) s += static_cast<char>(ScreenCharAt(c, row - 1));
  return s;
}

TEST(PackedScreen, EveryByteKindDraws) {
  ScreenReset();
  // fg 14, bg 1, "AB", 3 blanks, 2 x "=", blink toggle, "C", new line, "D"
  const std::uint8_t image[] = {0x0E, 0x11, 'A', 'B', 0x19, 2, 0x1A, 1, '=', 0x1B, 'C', 0x1C, 0x18, 'D'};
  DrawPackedScreen(image, sizeof image, 3, 2);
  EXPECT_EQ(Row(2).substr(2, 8), "AB   ==C");
  EXPECT_EQ(ScreenAttrAt(2, 1), 0x1E);
  EXPECT_EQ(ScreenAttrAt(9, 1), 0x9E);  // blink inverted before "C"
  EXPECT_EQ(ScreenCharAt(2, 2), 'D');   // the new line starts under the start cell
  EXPECT_EQ(ScreenAttrAt(2, 2), 0x9E);
}

TEST(PackedScreen, RunsPastTheLastCellAreDropped) {
  ScreenReset();
  const std::uint8_t image[] = {0x07, 0x1A, 255, 'x', 0x1A, 255, 'y'};
  DrawPackedScreen(image, sizeof image, 80, 25);  // 512 cells from the very last one
  EXPECT_EQ(ScreenCharAt(79, 24), 'x');
  const std::uint8_t truncated[] = {0x19};
  DrawPackedScreen(truncated, sizeof truncated, 1, 1);  // a run without its count draws nothing
  EXPECT_EQ(ScreenCharAt(0, 0), ' ');
}

}  // namespace

namespace {

std::string Attrs(int row) {
  std::string s;
  for (int c = 0; c < ScreenColumns; ++c) s += static_cast<char>(ScreenAttrAt(c, row - 1));
  return s;
}

TEST(UserForm, GoldenRowsOfTheFormImage) {
  ScreenReset();
  DrawUserFormImage();
  const std::string shade35(35, '\xB0');
  EXPECT_EQ(Row(1), "\xD5" + std::string(69, '\xCD') + "Edit user" + "\xB8");
  EXPECT_EQ(Row(2), "\xB3" "Name     : " + shade35 + std::string(16, ' ') + "Flags : " + std::string(8, ' ') + "\xB3");
  EXPECT_EQ(Row(5), "\xB3" "Password : Not visible" + std::string(38, ' ') + "UploadK : " + std::string(7, '\xB0') +
                        " \xB3");
  const std::string help = "(TAB) Next field      (SHIFT-TAB) Previous field      (ESC) Exit";
  EXPECT_EQ(Row(24), "\xB3" + std::string(7, ' ') + help + std::string(78 - 7 - help.size(), ' ') + "\xB3");
  EXPECT_EQ(Attrs(1), std::string(80, '\x07'));
  EXPECT_EQ(Attrs(24), "\x07" + std::string(7, '\x10') + std::string(help.size(), '\x1E') +
                           std::string(78 - 7 - help.size(), '\x10') + "\x07");
}

}  // namespace
