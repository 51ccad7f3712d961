// The key poll with the supervision layer: the sysop's function keys select
// and redraw status-line pages, and the watch counts the idle ticks of a
// wait for a key.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "runtime/host/exit.h"
#include "runtime/host/screen.h"
#include "runtime/supervision/watch.h"
#include "terminal/keysfixture.h"

namespace {

using namespace keystest;
using namespace std::string_literals;

struct RoutingCase {
  const char* Name;
  std::string Pressed;
  int HandlerCode;  // -1: none
  bool EditorOpen;
  std::string Keys;  // what the program reads
  int Calls;
  int Page;  // StatusLinePage afterwards (1 before)
};

TEST_F(Keys, LocalExtendedKeysAreRoutedToPagesHotkeysOrTheProgram) {
  const RoutingCase cases[] = {
      {"F3 selects page 3", "\0\x3d"s, -1, false, "", 0, 3},
      {"F7 with a handler: never a hotkey", "\0\x41"s, 0x41, false, "", 0, 7},
      {"F10 hides the status line", "\0\x44"s, -1, false, "", 0, 10},
      {"F3 while the user editor is open", "\0\x3d"s, -1, true, "", 0, 1},
      {"F9 without a handler is consumed", "\0\x43"s, -1, false, "", 0, 9},
      {"F8 with a handler runs it and shows page 8", "\0\x42"s, 0x42, false, "", 1, 8},
      {"Alt+C without a handler reaches the program", "\0\x2e"s, -1, false, "\0\x2e"s, 0, 1},
      {"Alt+C with a handler is consumed", "\0\x2e"s, 0x2e, false, "", 1, 1},
      {"a code above the table reaches the program", "\0\xa0"s, -1, false, "\0\xa0"s, 0, 1},
      {"cursor up", "\0H"s, -1, false, "\0H"s, 0, 1},
  };
  for (const RoutingCase& c : cases) {
    SCOPED_TRACE(c.Name);
    terminal::ResetKeys();
    terminal::InstallLocalKeySource(&FakeLocal);
    terminal::ClearHotkeys();
    if (c.HandlerCode >= 0) terminal::SetHotkey(static_cast<std::uint8_t>(c.HandlerCode), CountingHotkey);
    records::ExitInfo.StatusLinePage = 1;
    terminal::SetUserEditorOpen(c.EditorOpen);
    HotkeyCalls = 0;
    LocalQueue = c.Pressed;
    EXPECT_EQ(Printable(ReadAll()), Printable(c.Keys));
    EXPECT_EQ(HotkeyCalls, c.Calls);
    EXPECT_EQ(records::ExitInfo.StatusLinePage, c.Page);
  }
}

bool StatusRowsBlank() {
  for (int row = 23; row < 25; ++row)
    for (int column = 0; column < ScreenColumns; ++column)
      if (ScreenCharAt(column, row) != ' ') return false;
  return true;
}

TEST_F(Keys, FunctionKeyRedrawsThePageOnShow) {
  ScreenReset();
  ASSERT_TRUE(StatusRowsBlank());
  LocalQueue = "\0\x3b"s;
  EXPECT_FALSE(terminal::PollKeys());
  EXPECT_EQ(records::ExitInfo.StatusLinePage, 1);
  EXPECT_FALSE(StatusRowsBlank());
}

bool DisconnectAtFour(std::uint16_t minutes) {
  std::fprintf(stderr, "idle %d;", minutes);
  return minutes == 4;
}

// The door waiting for a key with nobody typing: the watch counts the idle
// ticks, the handler hears 1, 2, 3 and 4 minutes, and the fourth ends the call.
TEST_F(Keys, IdleWaitInGetKeyEndsAfterFourMinutes) {
  // The watch starts with no tick count taken (testsupport::ResetLayers): its first
  // count only takes the start.
  ASSERT_EQ(supervision::LastTickCount, 0);
  EXPECT_EXIT(
      {
        SetExitProc(ReportCarrier);
        terminal::SetInactivityHandler(DisconnectAtFour);
        terminal::GetKey();
        std::exit(3);
      },
      ::testing::ExitedWithCode(0), "idle 1;idle 2;idle 3;idle 4;DTR lowered");
}

}  // namespace
