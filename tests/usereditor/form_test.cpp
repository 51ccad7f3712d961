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
