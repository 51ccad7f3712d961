#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "runtime/host/line.h"
#include "runtime/host/screen.h"
#include "runtime/records/exitinfo.h"
#include "runtime/terminal/codes.h"
#include "runtime/terminal/display.h"
#include "runtime/terminal/fossil.h"
#include "runtime/terminal/interp.h"
#include "runtime/terminal/keys.h"
#include "runtime/terminal/output.h"
#include "runtime/terminal/termstate.h"
#include "support/termtest.h"
#include "support/testclock.h"

namespace {

using namespace termtest;

using namespace std::string_literals;

using testsupport::SetTerminal;
using testsupport::Terminal;

// A caller on the in-memory line, door active, status line shown (window 1-23).
class Output : public ::testing::Test {
 protected:
  void SetUp() override {
    testsupport::StartDoor({.Modes = testsupport::Terminal::Ansi, .Keyboard = &QuietKeyboard, .TimeFrozen = true});
    records::ExitInfo.TimeRemaining = 1000;
    records::ExitInfo.StatusLinePage = 1;
    records::ExitInfo.User.Name.Set("Joe Caller");
    ScreenSetWindow(1, 1, 80, 23);
    LineTakeSent();
  }
  void TearDown() override { testsupport::EndDoor(); }
  std::string Sent() { return Printable(LineTakeSent()); }
};

// ---------------------------------------------------------------- attributes

struct AttrCase {
  std::uint8_t Old, New;
  std::string Ansi, Avatar;
};

// The low four bits are the foreground with 8 for bright, the next three the background, and 0x80
// is blink. ANSI can switch bright or blink off only through a reset, so 0x8C to 0x0C becomes
// 0;1;31 and resends what must stay. The AVATAR colour command carries no blink and clears it, so
// blink follows as a separate 0x16 0x02.
const AttrCase AttrCases[] = {
    {0x07, 0x0F, "\x1b[1m", "\x16\x01\x0f"},
    {0x0F, 0x07, "\x1b[0m", "\x16\x01\x07"},
    {0x07, 0x1E, "\x1b[1;33;44m", "\x16\x01\x1e"},
    {0x1E, 0x0B, "\x1b[36;40m", "\x16\x01\x0b"},
    {0x07, 0x8C, "\x1b[1;5;31m", "\x16\x01\x0c\x16\x02"},
    {0x8C, 0x0C, "\x1b[0;1;31m", "\x16\x01\x0c"},
    {0x1E, 0x9E, "\x1b[5m", "\x16\x02"},
    // Bright off resends every attribute that is not light grey on black.
    {0x9F, 0x92, "\x1b[0;5;32;44m", "\x16\x01\x12\x16\x02"},
    {0x4A, 0x4A, "", ""},
};

TEST_F(Output, EmitAttributeSendsTheShortestChange) {
  for (const AttrCase& c : AttrCases) {
    SCOPED_TRACE(testing::Message() << std::hex << int(c.Old) << " -> " << int(c.New));
    for (Terminal t : {Terminal::Ansi, Terminal::Avatar}) {
      SetTerminal(t);
      terminal::SetRemoteAttr(c.Old);
      ScreenSetAttr(c.New);
      terminal::SetAvatarInsert(true);
      terminal::EmitAttribute();
      EXPECT_EQ(Sent(), Printable(t == Terminal::Ansi ? c.Ansi : c.Avatar));
      EXPECT_EQ(terminal::RemoteAttr, c.New);
      if (t == Terminal::Avatar && c.Old != c.New) { EXPECT_FALSE(terminal::AvatarInsert); }
    }
  }
}

TEST_F(Output, PlainTerminalGetsNoColourAndKeepsTheModel) {
  SetTerminal(Terminal::Plain);
  terminal::SetRemoteAttr(0x07);
  ScreenSetAttr(0x1E);
  terminal::EmitAttribute();
  terminal::SetForeground(12);
  EXPECT_EQ(Sent(), "");
  EXPECT_EQ(terminal::RemoteAttr, 0x07);
  EXPECT_EQ(CurrentAttr, 0x1C);
}

struct ColourOpCase {
  const char* Name;
  std::uint8_t Start;
  // The table's lambdas capture nothing, so they convert to this plain function pointer.
  void (*Op)();
  std::uint8_t Attr;
  std::string Ansi;
};

const ColourOpCase ColourOps[] = {
    {"foreground keeps the background, clears blink", 0x9F, [] { terminal::SetForeground(2); }, 0x12, "\x1b[0;32;44m"},
    {"foreground 16 and up sets blink", 0x17, [] { terminal::SetForeground(16 + 12); }, 0x9C, "\x1b[1;5;31m"},
    {"background keeps fore and blink", 0x8E, [] { terminal::SetBackground(9); }, 0x9E, "\x1b[44m"},
    {"low intensity", 0x1F, [] { terminal::SetLowIntensity(); }, 0x17, "\x1b[0;44m"},
    {"high intensity", 0x17, [] { terminal::SetHighIntensity(); }, 0x1F, "\x1b[1m"},
    {"a change to the same attribute sends nothing", 0x1E, [] { terminal::SetForeground(14); }, 0x1E, ""},
};

TEST_F(Output, ColourOperationsChangeCurrentAttrAndEmit) {
  for (const ColourOpCase& c : ColourOps) {
    SCOPED_TRACE(c.Name);
    ScreenSetAttr(c.Start);
    terminal::SetRemoteAttr(c.Start);
    c.Op();
    EXPECT_EQ(CurrentAttr, c.Attr);
    EXPECT_EQ(Sent(), Printable(c.Ansi));
    // For the sysop only: the attribute changes, nothing goes out.
    terminal::SetLocalOnly(true);
    ScreenSetAttr(c.Start);
    terminal::SetRemoteAttr(c.Start);
    c.Op();
    EXPECT_EQ(CurrentAttr, c.Attr);
    EXPECT_EQ(terminal::RemoteAttr, c.Start);
    EXPECT_EQ(Sent(), "");
    terminal::SetLocalOnly(false);
  }
}

// ---------------------------------------------------------------- cursor moves

struct MoveCase {
  // The move target, counted from 1. In the table ANSI leaves out a 1, so row 12, column 1 is
  // "\x1b[12H" and row 1, column 30 is "\x1b[;30H". AVATAR has one-step commands and a full
  // position giving row before column.
  int Column, Row;
  std::string Ansi, Avatar, Plain;
  int EndColumn, EndRow;  // where the cursor is afterwards (all terminals unless plain differs)
  // 0 means the plain terminal ends where the others do. It differs for upward moves, which plain
  // text cannot make: a move to 12,3 from 10,5 sends two spaces and ends on 12,5.
  int PlainColumn = 0, PlainRow = 0;
};

// Every move starts from column 10, row 5; the status line is shown.
const MoveCase MoveCases[] = {
    {10, 6, "\x1b[1B", "\x16\x04", "\r\n         ", 10, 6},
    {1, 12, "\x1b[12H", "\x16\x08\x0c\x01", "\r\n\r\n\r\n\r\n\r\n\r\n\r\n", 1, 12},
    {30, 1, "\x1b[;30H", "\x16\x08\x01\x1e", "                    ", 30, 1, 30, 5},
    {1, 1, "\x1b[H", "\x16\x08\x01\x01", "\b\b\b\b\b\b\b\b\b", 1, 1, 1, 5},
    {1, 5, "\x1b[5H", "\x16\x08\x05\x01", "\b\b\b\b\b\b\b\b\b", 1, 5},
    {10, 4, "\x1b[1A", "\x16\x03", "", 10, 4, 10, 5},
    {11, 5, "\x1b[1C", "\x16\x06", " ", 11, 5},
    {9, 5, "\x1b[1D", "\x16\x05", "\b", 9, 5},
    {25, 5, "\x1b[15C", "\x16\x08\x05\x19", "               ", 25, 5},
    {10, 5, "", "", "", 10, 5},
    {12, 3, "\x1b[3;12H", "\x16\x08\x03\x0c", "  ", 12, 3, 12, 5},
    // Beyond the screen: column 80, row 23 while the status line is shown.
    {200, 30, "\x1b[23;80H", "\x16\x08\x17\x50",
     "\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n" + std::string(79, ' '), 80, 23},
    {10, 24, "\x1b[18B", "\x16\x08\x17\x0a",
     "\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n         ", 10, 23},
};

TEST_F(Output, MoveCursorSendsTheShortestForm) {
  for (const MoveCase& c : MoveCases) {
    SCOPED_TRACE(testing::Message() << c.Column << "," << c.Row);
    for (Terminal t : {Terminal::Ansi, Terminal::Avatar, Terminal::Plain}) {
      SetTerminal(t);
      ScreenReset();
      ScreenSetWindow(1, 1, 80, 23);
      ScreenGotoXY(10, 5);
      terminal::SetAvatarInsert(true);
      terminal::MoveCursor(static_cast<std::uint8_t>(c.Column), static_cast<std::uint8_t>(c.Row));
      const std::string& expected = t == Terminal::Ansi ? c.Ansi : t == Terminal::Avatar ? c.Avatar : c.Plain;
      EXPECT_EQ(Sent(), Printable(expected)) << "terminal " << int(t);
      bool plainDiffers = t == Terminal::Plain && c.PlainColumn != 0;
      EXPECT_EQ(terminal::CursorColumn(), plainDiffers ? c.PlainColumn : c.EndColumn) << "terminal " << int(t);
      EXPECT_EQ(terminal::CursorRow(), plainDiffers ? c.PlainRow : c.EndRow) << "terminal " << int(t);
      if (t == Terminal::Avatar && !c.Avatar.empty()) { EXPECT_FALSE(terminal::AvatarInsert); }
    }
  }
}

TEST_F(Output, MoveCursorClampsToTheWholeScreenWhenTheStatusLineIsOff) {
  records::ExitInfo.StatusLinePage = 10;
  ScreenSetWindow(1, 1, 80, 25);
  ScreenGotoXY(10, 5);
  terminal::MoveCursor(10, 99);
  EXPECT_EQ(Sent(), Printable("\x1b[20B"));
  EXPECT_EQ(terminal::CursorRow(), 25);
}

TEST_F(Output, MoveCursorForTheSysopOnlyNeitherSendsNorClamps) {
  records::ExitInfo.StatusLinePage = 1;
  ScreenSetWindow(1, 1, 80, 25);
  ScreenGotoXY(10, 5);
  terminal::SetLocalOnly(true);
  terminal::MoveCursor(3, 25);
  EXPECT_EQ(terminal::CursorColumn(), 3);
  EXPECT_EQ(terminal::CursorRow(), 25);
  terminal::MoveCursor(90, 1);  // outside the window: the console ignores it
  EXPECT_EQ(terminal::CursorColumn(), 3);
  EXPECT_EQ(Sent(), "");
}

// A glyph in column 80 leaves the caller's terminal either wrapped or still
// on column 80 waiting to wrap: the next move is a full position, even to
// where the local cursor already is.
TEST_F(Output, MoveCursorAfterTheLastColumnSendsAFullPosition) {
  struct EdgeMove {
    int Column, Row;
    std::string Ansi, Avatar;
  };
  // Every move follows a glyph written in column 80 of row 12.
  const EdgeMove moves[] = {
      {1, 12, "\x1b[12H", "\x16\x08\x0c\x01"},
      {80, 12, "\x1b[12;80H", "\x16\x08\x0c\x50"},
      {1, 13, "\x1b[13H", "\x16\x08\x0d\x01"},
      {2, 13, "\x1b[13;2H", "\x16\x08\x0d\x02"},
  };
  for (const EdgeMove& m : moves) {
    SCOPED_TRACE(testing::Message() << m.Column << "," << m.Row);
    for (Terminal t : {Terminal::Ansi, Terminal::Avatar}) {
      SetTerminal(t);
      ScreenGotoXY(80, 12);
      terminal::Write("x");
      LineTakeSent();
      terminal::MoveCursor(static_cast<std::uint8_t>(m.Column), static_cast<std::uint8_t>(m.Row));
      EXPECT_EQ(Sent(), Printable(t == Terminal::Ansi ? m.Ansi : m.Avatar));
      EXPECT_EQ(terminal::CursorColumn(), m.Column);
      EXPECT_EQ(terminal::CursorRow(), m.Row);
      // Once placed, the short forms are safe again.
      terminal::MoveCursor(static_cast<std::uint8_t>(m.Column), static_cast<std::uint8_t>(m.Row - 1));
      EXPECT_EQ(Sent(), Printable(t == Terminal::Ansi ? "\x1b[1A" : "\x16\x03"));
    }
  }
}

// ---------------------------------------------------------------- clears and repeats

TEST_F(Output, ClearScreenGolden) {
  const struct {
    Terminal T;
    std::string Bytes;
  } cases[] = {
      {Terminal::Ansi, ":\b \b\x1b[0;36m\x1b[2J\x1b[H"},
      {Terminal::Avatar, ":\b \b\x16\x01\x03\x0c"},
      {Terminal::Plain, ":\b \b\x16\x01\x03\x0c"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(int(c.T));
    SetTerminal(c.T);
    ScreenGotoXY(20, 7);
    terminal::Write("some text");
    LineTakeSent();
    ScreenSetAttr(0x1E);
    terminal::SetRemoteAttr(0x1E);
    terminal::SetAvatarInsert(true);
    terminal::ClearScreen();
    EXPECT_EQ(Sent(), Printable(c.Bytes));
    EXPECT_EQ(CurrentAttr, 0x03);
    EXPECT_EQ(terminal::RemoteAttr, 0x03);
    EXPECT_FALSE(terminal::AvatarInsert && c.T != Terminal::Ansi);
    EXPECT_EQ(terminal::CursorColumn(), 1);
    EXPECT_EQ(terminal::CursorRow(), 1);
    EXPECT_EQ(RowText(1, 7, 80), std::string(80, ' '));
    EXPECT_EQ(ScreenAttrAt(40, 7), 0x03);
    EXPECT_EQ(ScreenAttrAt(0, 0), 0x03);
  }
}

TEST_F(Output, ClearScreenForTheSysopOnlyClearsLocally) {
  terminal::SetLocalOnly(true);
  ScreenSetAttr(0x1E);
  terminal::Write("abc");
  terminal::ClearScreen();
  EXPECT_EQ(Sent(), "");
  EXPECT_EQ(ScreenCharAt(0, 0), ' ');
  EXPECT_EQ(ScreenAttrAt(0, 0), 0x1E);
}

// A window for the sysop alone sends nothing and leaves the caller's insert
// mode; afterwards both come back, while what was set meanwhile of the rest
// of the terminal state (the caller's terminal, read again) stays.
TEST_F(Output, TheTerminalSavedAroundAWindowComesBackAsItWas) {
  SetTerminal(Terminal::Avatar);
  terminal::SetAvatarInsert(true);
  terminal::TerminalState saved = terminal::SaveTerminal();
  terminal::SetLocalOnly(true);
  terminal::SetAvatarInsert(false);
  terminal::SetForeground(14);
  terminal::ClearToEol();
  terminal::Write("form");
  EXPECT_EQ(Sent(), "");
  SetTerminal(Terminal::Ansi);
  terminal::RestoreTerminal(saved);
  EXPECT_FALSE(terminal::LocalOnly);
  EXPECT_TRUE(terminal::AvatarInsert);
  EXPECT_TRUE(terminal::AnsiMode);
  EXPECT_FALSE(terminal::AvatarMode);
  EXPECT_EQ(terminal::RemoteAttr, 0x07);
  terminal::SetForeground(15);
  EXPECT_EQ(Sent(), Printable("\x1b[1m"));
}

TEST_F(Output, ClearToEolGolden) {
  const struct {
    Terminal T;
    std::string Bytes;
    int EndColumn;
  } cases[] = {
      {Terminal::Ansi, "\x1b[K", 75},
      {Terminal::Avatar, "\x16\x07", 75},
      {Terminal::Plain, "     ", 80},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(int(c.T));
    SetTerminal(c.T);
    ScreenGotoXY(70, 3);
    terminal::Write("0123456789");
    ScreenGotoXY(75, 3);
    LineTakeSent();
    terminal::ClearToEol();
    EXPECT_EQ(Sent(), Printable(c.Bytes));
    EXPECT_EQ(RowText(70, 3, 11), "01234      ");
    EXPECT_EQ(terminal::CursorColumn(), c.EndColumn);
  }
}

TEST_F(Output, RepeatCharGolden) {
  const struct {
    Terminal T;
    std::uint8_t Count;
    std::string Bytes;
  } cases[] = {
      {Terminal::Avatar, 0, ""},
      {Terminal::Avatar, 2, "xx"},
      {Terminal::Avatar, 3, "\x19x\x03"},
      {Terminal::Avatar, 200, "\x19x\xc8"},
      {Terminal::Ansi, 0, ""},
      {Terminal::Ansi, 3, "xxx"},
      {Terminal::Plain, 2, "xx"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.T) << " x" << int(c.Count));
    SetTerminal(c.T);
    ScreenReset();
    ScreenSetWindow(1, 1, 80, 23);
    ScreenGotoXY(5, 2);
    terminal::RepeatChar('x', c.Count);
    EXPECT_EQ(Sent(), Printable(c.Bytes));
    // Locally the characters are there either way.
    int shown = c.Count > 10 ? 10 : c.Count;
    EXPECT_EQ(RowText(5, 2, shown), std::string(shown, 'x'));
    if (c.Count <= 10) {
      EXPECT_EQ(ScreenCharAt(4 + c.Count, 1), ' ');
    } else {
      EXPECT_EQ(RowText(1, 4, 45), std::string(44, 'x') + " ");  // 76 + 80 + 44
    }
  }
}

// ---------------------------------------------------------------- the output routine

TEST_F(Output, WritesGoToTheCallerAndTheLocalScreen) {
  ScreenGotoXY(1, 2);
  terminal::Write("Hello \x1b[1;33mworld\x1b[0m!");
  terminal::WriteLn();
  EXPECT_EQ(Sent(), Printable("Hello \x1b[1;33mworld\x1b[0m!\r\n"));
  EXPECT_EQ(RowText(1, 2, 12), "Hello world!");
  EXPECT_EQ(ScreenAttrAt(0, 1), 0x07);
  EXPECT_EQ(ScreenAttrAt(6, 1), 0x0E);
  EXPECT_EQ(ScreenAttrAt(11, 1), 0x07);
  EXPECT_EQ(terminal::CursorRow(), 3);
  EXPECT_EQ(terminal::CursorColumn(), 1);
}

TEST_F(Output, AvatarCodesInTheTextReachTheCallerUnchanged) {
  // An ANSI caller is sent what the text holds; the local screen follows it.
  ScreenGotoXY(1, 1);
  terminal::Write(
      "ab\x16\x01\x1e"
      "cd\x16\x08\x04\x0a"
      "e\x16\x0f");
  EXPECT_EQ(Sent(), Printable("ab\x16\x01\x1e"
                              "cd\x16\x08\x04\x0a"
                              "e\x16\x0f"));
  EXPECT_EQ(RowText(1, 1, 4), "abcd");
  EXPECT_EQ(ScreenAttrAt(2, 0), 0x1E);
  EXPECT_EQ(ScreenCharAt(9, 3), 'e');
  // 0x16 0x0F is no command: both bytes are written as text.
  EXPECT_EQ(ScreenCharAt(10, 3), 0x16);
  EXPECT_EQ(ScreenCharAt(11, 3), 0x0F);
  EXPECT_EQ(CurrentAttr, 0x1E);
  EXPECT_EQ(terminal::RemoteAttr, 0x1E);
}

TEST_F(Output, FormFeedIsTheAvatarClearForEveryCaller) {
  for (Terminal t : {Terminal::Ansi, Terminal::Plain, Terminal::Avatar}) {
    SetTerminal(t);
    terminal::Write("x\x0cy");
    EXPECT_EQ(Sent(), Printable("x\x16\x01\x03\x0cy"));
    EXPECT_EQ(ScreenCharAt(0, 0), 'y');
    EXPECT_EQ(ScreenAttrAt(0, 0), 0x03);
  }
}

TEST_F(Output, RepeatPatternIsWrittenAgainThroughTheWholeRoutine) {
  ScreenGotoXY(1, 1);
  terminal::Write(
      "A\x16\x19\x02xy\x03"
      "B");
  EXPECT_EQ(Sent(), "AxyxyxyB");
  EXPECT_EQ(RowText(1, 1, 9), "AxyxyxyB ");
  // The pattern's own AVATAR codes act in the nested run.
  ScreenGotoXY(1, 2);
  terminal::Write("\x16\x19\x05-\x16\x01\x1f+\x02");
  EXPECT_EQ(Sent(), Printable("-\x16\x01\x1f+-\x16\x01\x1f+"));
  EXPECT_EQ(RowText(1, 2, 4), "-+-+");
  EXPECT_EQ(ScreenAttrAt(1, 1), 0x1F);
  // An empty pattern is complete at four bytes and writes nothing.
  terminal::Write(
      "\x16\x19\x00\x05"
      "C"s);
  EXPECT_EQ(Sent(), "C");
}

TEST_F(Output, PiecesOfLongWritesKeepSequencesWhole) {
  ScreenGotoXY(1, 1);
  // The AVATAR attribute code straddles the end of the first 128-byte piece.
  std::string text = "\x1b[41m" + std::string(121, 'a') + "\x16\x01\x1e" + "b" + "\x1b[1;31m" + "c";
  terminal::Write(text);
  EXPECT_EQ(LineTakeSent(), text);
  EXPECT_EQ(ScreenAttrAt(0, 0), 0x47);
  EXPECT_EQ(ScreenCharAt(40, 1), 'a');
  EXPECT_EQ(ScreenCharAt(41, 1), 'b');
  EXPECT_EQ(ScreenAttrAt(41, 1), 0x1E);
  EXPECT_EQ(ScreenCharAt(42, 1), 'c');
  EXPECT_EQ(ScreenAttrAt(42, 1), 0x1C);
  EXPECT_EQ(CurrentAttr, 0x1C);
  EXPECT_EQ(terminal::RemoteAttr, 0x1C);
}

// Runs of plain text are found sixteen bytes at a time: a code that ends one
// (AVATAR, backquote, Ctrl-F) at any place of a write, among line ends, must
// reach the caller and the screen as it does written a byte at a time.
TEST_F(Output, ARunEndsAtItsCodeWhereverTheCodeLies) {
  const std::string codes[] = {"\x16\x01\x1e", "`F14:", "\x06" "A"};
  for (std::size_t length : {15u, 16u, 17u, 31u, 33u, 127u, 128u, 129u, 150u}) {
    for (const std::string& code : codes) {
      for (std::size_t at = 0; at < length; at += 3) {
        std::string text;
        for (std::size_t i = 0; i < length; ++i) text += i % 23 == 5 ? '\r' : i % 29 == 7 ? '\n' : 'a' + i % 26;
        text.insert(at, code);
        std::string sent[2];
        std::uint8_t screen[2][ScreenBytes];
        for (int pass = 0; pass < 2; ++pass) {
          ScreenSetAttr(0x07);
          terminal::SetRemoteAttr(0x07);
          ScreenGotoXY(1, 1);
          ScreenClearWindow();
          if (pass == 0) terminal::Write(text);
          else
            for (char c : text) terminal::Write(std::string_view(&c, 1));
          sent[pass] = LineTakeSent();
          std::memcpy(screen[pass], ScreenCells(), ScreenBytes);
        }
        ASSERT_EQ(sent[0], sent[1]) << Printable(text);
        ASSERT_EQ(std::memcmp(screen[0], screen[1], ScreenBytes), 0) << Printable(text);
      }
    }
  }
}

// A backquote code that lies whole in a write is carried out at once: it must
// reach the caller and the screen as it does fed a byte at a time, valid or
// not, cut short by the write's end, or next to another code.
TEST_F(Output, AWholeBackquoteCodeActsAsItDoesByteByByte) {
  const char* const codes[] = {
      "`F14:",  "`f1:",   "`A31:",  "`B4:",   "`G10,5:", "`g+3,-1:", "`X+3:",  "`Y-2:",   "`D65,3:",
      "`E:",    "`H:",    "`L:",    "`C:",    "`S:",     "`Z9:",     "``",     "`F:",     "`:",
      "`F1x:",  "`F14",   "`F12345678:", "`F123456789:", "`F14:`B2:", "`F14::", "`G5:",  "`\x16\x01\x1e",
  };
  for (const char* code : codes) {
    for (const char* around : {"", "ab", "\r\n"}) {
      std::string text = std::string("xy") + around + code + around + "z";
      std::string sent[2];
      std::uint8_t screen[2][ScreenBytes];
      int cursor[2][2];
      for (int pass = 0; pass < 2; ++pass) {
        ScreenSetAttr(0x07);
        terminal::SetRemoteAttr(0x07);
        ScreenGotoXY(5, 3);
        ScreenClearWindow();
        ScreenGotoXY(5, 3);
        if (pass == 0) terminal::Write(text);
        else
          for (char c : text) terminal::Write(std::string_view(&c, 1));
        sent[pass] = LineTakeSent();
        std::memcpy(screen[pass], ScreenCells(), ScreenBytes);
        cursor[pass][0] = ScreenWhereX();
        cursor[pass][1] = ScreenWhereY();
      }
      ASSERT_EQ(sent[0], sent[1]) << Printable(text);
      ASSERT_EQ(std::memcmp(screen[0], screen[1], ScreenBytes), 0) << Printable(text);
      ASSERT_EQ(cursor[0][0], cursor[1][0]) << Printable(text);
      ASSERT_EQ(cursor[0][1], cursor[1][1]) << Printable(text);
    }
  }
}

// Writes text whole, a byte at a time and split at every place, each from
// the same start (cursor at 5,3 of a cleared window, light grey, nothing
// collected): the caller and the screen must get the same every way.
void ExpectTheSameEveryWay(const std::string& text) {
  std::vector<std::vector<std::string>> ways = {{text}, {}};
  for (char c : text) ways[1].push_back(std::string(1, c));
  for (std::size_t at = 1; at < text.size(); ++at) ways.push_back({text.substr(0, at), text.substr(at)});
  std::string sent0;
  std::uint8_t screen0[ScreenBytes];
  int state0[5] = {};
  for (std::size_t way = 0; way < ways.size(); ++way) {
    ScreenSetAttr(0x07);
    terminal::SetRemoteAttr(0x07);
    terminal::SetAvatarInsert(false);
    terminal::ResetCodeFilter();
    terminal::ResetInterpreter();
    ScreenGotoXY(5, 3);
    ScreenClearWindow();
    ScreenGotoXY(5, 3);
    for (const std::string& piece : ways[way]) terminal::Write(piece);
    std::string sent = LineTakeSent();
    int state[5] = {ScreenWhereX(), ScreenWhereY(), CurrentAttr, terminal::RemoteAttr, terminal::AvatarInsert};
    if (way == 0) {
      sent0 = sent;
      std::memcpy(screen0, ScreenCells(), ScreenBytes);
      std::memcpy(state0, state, sizeof state);
      continue;
    }
    ASSERT_EQ(Printable(sent), Printable(sent0)) << Printable(text) << " way " << way;
    ASSERT_EQ(std::memcmp(screen0, ScreenCells(), ScreenBytes), 0) << Printable(text) << " way " << way;
    ASSERT_EQ(std::memcmp(state0, state, sizeof state), 0) << Printable(text) << " way " << way;
  }
}

// A macro that inserts a text is taken whole where both its bytes lie in one
// write, next to codes and the macros that act instead of inserting.
TEST_F(Output, AWholeMacroActsAsItDoesByteByByte) {
  const std::string macros[] = {
      "\6A",     "\6w",     "\6L",          "\6?",    "\6%",     "\13W", "\13o", "\13G",  "\13\\",        "\13[1E",
      "\13]117", "\6`F14:", "\6\x16\1\x1e", "\13\6A", "\6A\13W", "\6",   "\13",  "\6\6A", "`F12:\6A`B1:", "\6A\r\n\6W",
  };
  for (const std::string& macro : macros) ExpectTheSameEveryWay("xy" + macro + "z");
}

// An AVATAR command is taken whole where it lies in one write: every command
// of the table, repeats of glyphs and of controls (to the edge and past it),
// commands cut short or no commands, beside insert mode and a pattern, and
// commands back to back or in turn with text.
TEST_F(Output, AWholeAvatarCommandActsAsItDoesByteByByte) {
  const std::string commands[] = {
      "\x16\1\x1e"s,
      "\x16\2"s,
      "\x16\3"s,
      "\x16\4"s,
      "\x16\5"s,
      "\x16\6"s,
      "\x16\7"s,
      "\x16\x08\2\x4f"s,
      "\x16\x08\x30\1"s,
      "\x16\x09"s + "ab",
      "\x16\x0a\2\1\1\5\x50"s,
      "\x16\x0b\1\2\3\4\5"s,
      "\x16\x0c\x1e\2\x5a"s,
      "\x16\x0d\x1e*\3\4"s,
      "\x16\x0e"s,
      "\x19X\5"s,
      "\x19X\0"s,
      "\x19X\xff"s,
      "\x19\r\5"s,
      "\x19\n\x1e"s,
      "\x19\7\3"s,
      "\x19\x1b\5"s,
      "\x19\x16\3"s,
      "\x16\x0f"s,
      "\x16"s,
      "\x19X"s,
      "\x16\x19\2"
      "ab\3"s,
      "\x0c"s,
      "\x16\x09\x19Y\4"s,
      "\x16\1\x1e\x16\x08\1\1\x19-\x50"s,
      // Text and commands in turn, as art has them, with insert mode, a
      // sequence, a code and a pattern among them.
      "\x16\1\x1exy\x19-\5zz\x16\x08\2\3w\x16\7v"s,
      "\x16\x09ins\x16\1\x1fmore\x19=\3\x16\x19\2ab\3tail"s,
      "\x16\x0e\x1b[1;31mx\x16\2`F14:y\x16\3\x16\4z"s,
  };
  for (const std::string& command : commands) ExpectTheSameEveryWay("ab" + command + "cd");
}

// What a write sends goes to the line in the order written, also where the
// code filter reaches the line itself between its bytes (the bell) or a code
// makes a sequence among them.
TEST_F(Output, EveryByteOfAWriteReachesTheLineInOrder) {
  const struct {
    std::string Text, Sent;
  } cases[] = {
      {"ab\7cd", "ab\7cd"},
      {"`F14:ab\6A\7cd`F7:", "\x1b[1;33mabJoe Caller\7cd\x1b[0m"},
      {"\7\7x\7", "\7\7x\7"},
      // A write of the code's own between runs of this one.
      {"ab`D65,3:cd", "abAAAcd"},
      {"ab\x16\1\x1e" "cd\x19Z\3ef", "ab\x16\1\x1e" "cd\x19Z\3ef"},
  };
  for (const auto& c : cases) {
    ScreenSetAttr(0x07);
    terminal::SetRemoteAttr(0x07);
    terminal::Write(c.Text);
    EXPECT_EQ(Sent(), Printable(c.Sent)) << Printable(c.Text);
  }
}

TEST_F(Output, ConsoleStreamBeforeInstallIsLocalOnly) {
  terminal::RestoreConsoleStreams();
  EXPECT_FALSE(terminal::DoorOutputInstalled());
  ScreenGotoXY(1, 1);
  terminal::WriteLn("Start-up message");
  terminal::Write("\x1b[0m");
  EXPECT_EQ(Sent(), "");
  EXPECT_EQ(RowText(1, 1, 16), "Start-up message");
  EXPECT_EQ(terminal::CursorRow(), 2);
  // The console shows a control sequence as its glyphs; it never interprets one.
  EXPECT_EQ(ScreenCharAt(0, 1), 0x1B);
  EXPECT_EQ(CurrentAttr, 0x07);
  terminal::InstallDoorOutput();
  EXPECT_TRUE(terminal::DoorOutputInstalled());
  terminal::Write("x");
  EXPECT_EQ(Sent(), "x");
}

TEST_F(Output, NothingIsSentForTheSysopOnlyButTheScreenFollows) {
  terminal::SetLocalOnly(true);
  ScreenGotoXY(1, 1);
  terminal::Write("\x1b[1;32mSysop\x16\x02");
  EXPECT_EQ(Sent(), "");
  EXPECT_EQ(RowText(1, 1, 5), "Sysop");
  EXPECT_EQ(ScreenAttrAt(0, 0), 0x0A);
  EXPECT_EQ(CurrentAttr, 0x8A);
}

// ---------------------------------------------------------------- centring

struct CentreCase {
  const char* Name;
  std::string Text;
  std::string Sent;
};

// Rows start at column 10, and the text goes to column 41 minus half its visible length, rounded
// down. Hello has five characters, so 41 - 2 = 39, a move of 29. "Joe Caller" has ten, so 41 - 5 =
// 36, a move of 26. At 80 the result is column 1, sent as a full position; longer text starts
// there too.
const CentreCase CentreCases[] = {
    {"five characters start at column 39", "`C:Hello", "\x1b[29CHello"},
    {"lower-case c", "`c:Hello", "\x1b[29CHello"},
    {"codes do not count", "`C:`F14:Hi`H:!", "\x1b[30C\x1b[1;33mHi!"},
    {"cut at the line end", "`C:abcd\r\nmore text here", "\x1b[29Cabcd\r\nmore text here"},
    {"a macro counts as its expansion",
     "`C:\x06"
     "A",
     "\x1b[26CJoe Caller"},
    {"more than 80 visible characters start at column 1", "`C:" + std::string(81, '-'),
     "\x1b[5H" + std::string(81, '-')},
    {"80 visible characters start at column 1", "`C:" + std::string(80, '='), "\x1b[5H" + std::string(80, '=')},
};

TEST_F(Output, CentredWritesStartWhereTheTextIsCentred) {
  for (const CentreCase& c : CentreCases) {
    SCOPED_TRACE(c.Name);
    ScreenReset();
    ScreenSetWindow(1, 1, 80, 23);
    ScreenSetAttr(7);
    terminal::SetRemoteAttr(7);
    ScreenGotoXY(10, 5);
    terminal::Write(c.Text);
    EXPECT_EQ(Sent(), Printable(c.Sent));
  }
}

// ---------------------------------------------------------------- stop keys

TEST_F(Output, StopKeyEndsTheOutputAndStaysReadable) {
  terminal::SetStopKeys("Ss");
  ScreenGotoXY(1, 1);
  terminal::QueueKeys("s", true);
  terminal::Write("abcdef");
  EXPECT_EQ(Sent(), "a");
  terminal::Write("more");
  EXPECT_EQ(Sent(), "");
  EXPECT_EQ(RowText(1, 1, 3), "a  ");
  EXPECT_EQ(terminal::LocalKeys.Str(), "s");
  EXPECT_EQ(terminal::StopKeys.Byte(0), 0);
  terminal::SetStopKeys(CountedString());
  terminal::Write("go");
  EXPECT_EQ(Sent(), "go");
}

TEST_F(Output, OtherKeysDuringStoppableOutputAreDropped) {
  terminal::SetStopKeys("S");
  ScreenGotoXY(1, 1);
  terminal::QueueKeys("q"s + "\0H"s + "x", true);
  terminal::Write("abcdef");
  EXPECT_EQ(Sent(), "abcdef");
  EXPECT_TRUE(terminal::LocalKeys.Empty());
  // A caller's stop key goes back to the caller's buffer.
  LineFeedReceived("S");
  terminal::Write("ghi");
  EXPECT_EQ(Sent(), "g");
  EXPECT_EQ(terminal::RemoteKeys.Str(), "S");
  EXPECT_TRUE(terminal::LocalKeys.Empty());
}

// ---------------------------------------------------------------- line input

TEST_F(Output, ReadLineEchoesAndEdits) {
  ScreenGotoXY(1, 1);
  terminal::QueueKeys("ab\bc`\x01\x1b"s + "\0H"s + "d\r", true);
  CountedString line = terminal::ReadLine();
  EXPECT_EQ(line.Str(), "ac`d");
  EXPECT_EQ(Sent(), Printable("ab\b \bc`d\r\n"));
  EXPECT_EQ(RowText(1, 1, 5), "ac`d ");
  EXPECT_EQ(terminal::CursorRow(), 2);
}

TEST_F(Output, ReadLineKeepsAtMost126Characters) {
  terminal::QueueKeys(std::string(130, 'x') + "\b\by\r", true);
  CountedString line = terminal::ReadLine();
  EXPECT_EQ(line.Str(), std::string(124, 'x') + "y");
  // Backspace on an empty line sends nothing.
  LineTakeSent();
  terminal::QueueKeys("\b\r", true);
  EXPECT_EQ(terminal::ReadLine().Str(), "");
  EXPECT_EQ(Sent(), Printable("\r\n"));
}

}  // namespace
