// The screen-window tests' door, and a screen painted cell by cell.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "runtime/host/line.h"
#include "runtime/host/screen.h"
#include "runtime/records/exitinfo.h"
#include "runtime/terminal/procs.h"
#include "support/startdoor.h"
#include "support/termtest.h"

namespace windowstest {

using termtest::RowText;

// A screen with a distinct character and attribute in every cell.
inline void Paint() {
  for (int r = 0; r < ScreenRows; ++r)
    for (int c = 0; c < ScreenColumns; ++c)
      ScreenPutCell(c, r, static_cast<std::uint8_t>('!' + (r * 7 + c) % 90), static_cast<std::uint8_t>(r * 11 + c));
}

// A door on the in-memory line with an ANSI caller and the status line on
// page 1, drawn as the linked layers draw it (with the terminal layer alone
// nothing draws it).
class Windows : public ::testing::Test {
 protected:
  void SetUp() override {
    testsupport::StartDoor({.Modes = testsupport::Terminal::Ansi});
    records::ExitInfo.StatusLinePage = 1;
    terminal::TerminalCalls().ShowStatusPage(11);
    LineTakeSent();
  }
  void TearDown() override { testsupport::EndDoor(); }
};

}  // namespace windowstest
