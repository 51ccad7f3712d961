/*
 * Feeds byte streams to the terminal interpreter and checks the screen, cursor, attributes, insert
 * mode and the bytes sent on to the caller. A table of cases runs first whole, then cut into
 * pieces; further tests compare the run-based paths with byte-by-byte ones, and others feed
 * pseudo-random bytes. Screen, interpreter and sent-byte log are shared by all tests, so Fresh has
 * to come before each new stream. Reading the log also empties it, which is how the tests separate
 * the output of the preparation from that of the bytes under test.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "runtime/host/line.h"
#include "runtime/host/screen.h"
#include "runtime/records/exitinfo.h"
#include "runtime/terminal/codes.h"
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

// Everything a byte stream can change: cells, cursor, window, attributes,
// insert mode, and what the caller was sent.
struct Snapshot {
  // The whole cell buffer, rows outside the window included, so a stray write to the status row
  // counts as a difference.
  std::uint8_t Cells[ScreenBytes];
  int Column, Row;
  ScreenRect Window;
  std::uint8_t Current, Remote;
  bool Insert;
  // Holds only what was sent since the log was last emptied, not since the start of the test.
  std::string Sent;
};

// Taking a snapshot empties the sent-byte log, so a second call right after it would find Sent
// empty. Call it once for each stream, after the last write.
Snapshot Take() {
  Snapshot s;
  std::memcpy(s.Cells, ScreenCells(), ScreenBytes);
  s.Column = ScreenCursorColumn();
  s.Row = ScreenCursorRow();
  s.Window = ScreenWindow();
  s.Current = CurrentAttr;
  s.Remote = terminal::RemoteAttr;
  s.Insert = terminal::AvatarInsert;
  s.Sent = LineTakeSent();
  return s;
}

// Compares field by field so that a failure names the part that differs. The windows set here all
// span columns 1 to 80, and of the window only Top and Bottom are compared.
void ExpectSame(const Snapshot& a, const Snapshot& b) {
  EXPECT_EQ(std::memcmp(a.Cells, b.Cells, ScreenBytes), 0) << "cells differ";
  EXPECT_EQ(a.Column, b.Column);
  EXPECT_EQ(a.Row, b.Row);
  EXPECT_EQ(a.Window.Top, b.Window.Top);
  EXPECT_EQ(a.Window.Bottom, b.Window.Bottom);
  EXPECT_EQ(a.Current, b.Current);
  EXPECT_EQ(a.Remote, b.Remote);
  EXPECT_EQ(a.Insert, b.Insert);
  // Both sides go through Printable, so that control bytes such as ESC can be read in a failure
  // message.
  EXPECT_EQ(Printable(a.Sent), Printable(b.Sent));
}

// The interpreter on its own: the output device runs with the embedded codes
// off, so every byte reaches the AVATAR step and the ANSI renderer as it is.
class Interp : public ::testing::Test {
 protected:
  void SetUp() override {
    testsupport::StartDoor(
        {.Modes = testsupport::Terminal::Ansi, .Keyboard = &termtest::QuietKeyboard, .TimeFrozen = true});
    records::ExitInfo.TimeRemaining = 1000;
    terminal::SetEmbeddedCodes(false);
    terminal::SetMacroCodes(false);
    // Comes last, so that anything the start-up drew or sent is gone before the test body writes
    // its first byte.
    Fresh();
  }
  void TearDown() override { testsupport::EndDoor(); }
  // Status line shown (window rows 1-23), on a page without a clock that
  // the key poll would refresh.
  static void Fresh() {
    // The resets come before the window and attribute are set, so each stream starts from the
    // values given here, whatever the resets leave behind.
    ScreenReset();
    terminal::ResetInterpreter();
    terminal::ResetCodeFilter();
    records::ExitInfo.StatusLinePage = 2;
    // The bottom row is 23 here, which the cursor, erase and scroll cases count on: ESC [4B from
    // row 20 would reach row 24 and is therefore ignored, while ESC [3B lands on row 23.
    ScreenSetWindow(1, 1, 80, 23);
    ScreenSetAttr(0x07);
    // The screen's attribute and the one kept for the caller must start out equal, because
    // CheckCase expects both to end at the same value.
    terminal::SetRemoteAttr(0x07);
    // Drops whatever the steps above sent, so the next read of the log shows the test's own output
    // alone.
    LineTakeSent();
  }
};

// One stretch of a row to compare, with columns and rows counted from 1.
struct CellCheck {
  int Column, Row;
  // Its length decides how many cells are read, so trailing blanks matter: "ab-ab- " also proves
  // that nothing was written after the pattern. An empty text reads no cells and leaves only the
  // attribute to check.
  std::string Text;
  int Attr = -1;  // of the first cell; -1 = not checked
};

// One row of the table, filled by position, so a new field must go at the end with a default or
// every row has to change.
struct InterpCase {
  const char* Name;
  // What Setup sends is thrown away and not checked; only its effect on the screen and the
  // interpreter carries over.
  std::string Setup;  // written first, whole
  std::string Bytes;  // the bytes under test
  int Column, Row;    // cursor afterwards (window-relative)
  // The low three bits are the foreground, 8 is bright, the next three bits are the background and
  // 0x80 is blink. ESC [1;33;44m gives 0x1E: yellow is 6, bright adds 8 and a blue background adds
  // 0x10. The colour numbers differ from those in the sequence, where yellow is 3 and blue is 4.
  std::uint8_t Attr;  // CurrentAttr afterwards (RemoteAttr too)
  // Often lists neighbours that must stay untouched too: the clear area case looks at column 74
  // and at row 4, just outside the cleared columns 75 to 80 of rows 1 to 3.
  std::vector<CellCheck> Cells;
  // Spelled out where the caller gets other bytes than arrived: a repeat pattern is sent expanded,
  // as "ab-ab-", and a form feed is preceded by the command that sets attribute 0x03.
  std::string Sent = "=";  // "=" means: exactly the bytes under test
  bool Insert = false;
};

// The letter tells the column: column n holds letter (n - 1) % 26, so column 75 is "w" and column
// 80 is "b". A shift by one cell in the insert, delete and clear cases therefore shows up at once.
// Written from column 1, it fills the row and leaves the cursor on the next one.
const std::string Alphabet80 = [] {
  std::string s;
  for (int i = 0; i < 80; ++i) s += static_cast<char>('a' + i % 26);
  return s;
}();
// Each row carries its own number, so the line and scroll cases can tell which row ended up where.
// The cursor is back at the home position afterwards.
const std::string FiveLines = "\x1b[1;1HL1\r\nL2\r\nL3\r\nL4\r\nL5\x1b[1;1H";

// Strings with a zero byte need the s suffix, since a plain literal would end at the zero when it
// becomes a std::string. Some literals are split in two because a hex escape takes in every hex
// digit behind it: "\x03ab" would be read as one escape, not as 0x03 followed by "ab".
const InterpCase InterpCases[] = {
    // Sequences that end early.
    {"ESC [?7h: the question mark ends it, 7h is text", "", "\x1b[?7h", 3, 1, 0x07, {{1, 1, "7h", 0x07}}},
    {"ESC [300m is abandoned at the third digit", "\x1b[1;33;44m", "\x1b[300m", 2, 1, 0x1E, {{1, 1, "m", 0x1E}}},
    {"ESC [255m is the largest parameter", "\x1b[1;33;44m", "\x1b[255mx", 2, 1, 0x1E, {{1, 1, "x", 0x1E}}},
    {"unknown final ends without effect and is not shown", "", "\x1b[5Zx", 2, 1, 0x07, {{1, 1, "x "}}},
    {"ESC alone then text: the text byte ends it", "", "\x1bQab", 3, 1, 0x07, {{1, 1, "ab "}}},
    // Select graphic rendition.
    {"ESC [m gives 0x07", "\x1b[1;33;44m", "\x1b[m", 1, 1, 0x07, {}},
    {"ESC [0m gives 0x07", "\x1b[1;33;44m", "\x1b[0m", 1, 1, 0x07, {}},
    {"from 0x07, ESC [1;33;44m gives 0x1E", "", "\x1b[1;33;44mA", 2, 1, 0x1E, {{1, 1, "A", 0x1E}}},
    {"ESC [;5m gives blinking light grey on black", "", "\x1b[;5m", 1, 1, 0x87, {}},
    {"SGR 4 on 0x1F gives blue on blue", "\x1b[1;37;44m", "\x1b[4m", 1, 1, 0x11, {}},
    {"SGR 7 gives 0x70", "\x1b[1;37;44m", "\x1b[7m", 1, 1, 0x70, {}},
    {"SGR 8 gives 0x00", "\x1b[1;37;44m", "\x1b[8m", 1, 1, 0x00, {}},
    {"SGR 2 and 22 clear bright", "\x1b[1;37;44m", "\x1b[2m\x1b[1m\x1b[22m", 1, 1, 0x17, {}},
    {"SGR 24 gives light grey, keeps the background", "\x1b[1;5;31;44m", "\x1b[24m", 1, 1, 0x17, {}},
    {"SGR 27 gives 0x07", "\x1b[1;5;31;44m", "\x1b[27m", 1, 1, 0x07, {}},
    {"SGR 25 takes foreground and bright from before the sequence", "\x1b[1;5;33;44m", "\x1b[31;25m", 1, 1, 0x1E, {}},
    {"SGR 30-37 keep bright, blink and background", "\x1b[1;5;44m", "\x1b[32m", 1, 1, 0x9A, {}},
    {"SGR 40-47 keep the foreground", "\x1b[1;31m", "\x1b[46m", 1, 1, 0x3C, {}},
    {"unknown SGR parameters are ignored", "\x1b[1;31m", "\x1b[3;99;53m", 1, 1, 0x0C, {}},
    {"parameters past the hundredth are dropped",
     "",
     "\x1b[" +
         [] {
           // These 99 parameters make 31 the hundredth, the last one kept. Bright and red give
           // 0x0C; were the later 34 to count as well, the result would be blue.
           std::string s;
           for (int i = 0; i < 99; ++i) s += "1;";
           return s;
         }() +
         "31;" + std::string(60, ';') + "34m",
     1,
     1,
     0x0C,
     {}},
    // Cursor movement.
    {"ESC [5A on row 3 does not move", "\x1b[3;10H", "\x1b[5A", 10, 3, 0x07, {}},
    {"ESC [3A on row 3 does not move", "\x1b[3;10H", "\x1b[3A", 10, 3, 0x07, {}},
    {"ESC [2A on row 3 goes to row 1", "\x1b[3;10H", "\x1b[2A", 10, 1, 0x07, {}},
    {"ESC [0A does not move", "\x1b[3;10H", "\x1b[0A", 10, 3, 0x07, {}},
    {"ESC [A moves one row", "\x1b[3;10H", "\x1b[A", 10, 2, 0x07, {}},
    {"ESC [B past the window is ignored", "\x1b[20;10H", "\x1b[4B", 10, 20, 0x07, {}},
    {"ESC [3B reaches the last row", "\x1b[20;10H", "\x1b[3B", 10, 23, 0x07, {}},
    {"ESC [C past column 80 is ignored", "\x1b[1;70H", "\x1b[11C", 70, 1, 0x07, {}},
    {"ESC [10C reaches column 80", "\x1b[1;70H", "\x1b[10C", 80, 1, 0x07, {}},
    {"ESC [D needs a smaller count than the column", "\x1b[1;10H", "\x1b[10D\x1b[9D", 1, 1, 0x07, {}},
    {"large moves are ignored", "\x1b[12;40H", "\x1b[200A\x1b[200B\x1b[200C\x1b[200D", 40, 12, 0x07, {}},
    {"ESC [r;cH", "", "\x1b[5;10H", 10, 5, 0x07, {}},
    {"ESC [0;0f is the home position", "\x1b[5;10H", "\x1b[0;0f", 1, 1, 0x07, {}},
    {"ESC [rH gives column 1", "\x1b[5;10H", "\x1b[7H", 1, 7, 0x07, {}},
    {"a position outside the window is ignored", "\x1b[5;10H", "\x1b[24;1H\x1b[1;81H", 10, 5, 0x07, {}},
    {"ESC without [ reuses the last parameters", "", "\x1b[3;7Hx\x1bH", 7, 3, 0x07, {{7, 3, "x"}}},
    {"save and restore the cursor", "", "\x1b[5;10Hab\x1b[s\x1b[1;1Hx\x1b[u", 12, 5, 0x07, {}},
    {"restore before any save does nothing", "\x1b[5;10H", "\x1b[u", 10, 5, 0x07, {}},
    {"n, R, @, P, h and l do nothing",
     "\x1b[5;10Hab\x1b[2D",
     "\x1b[6n\x1b[R\x1b[3@\x1b[2P\x1b[4h\x1b[4l",
     10,
     5,
     0x07,
     {{10, 5, "ab"}}},
    // Erasing and lines.
    {"ESC [2J clears the window and homes",
     "\x1b[44m\x1b[5;5Habc",
     "\x1b[2J",
     1,
     1,
     0x17,
     {{5, 5, "   ", 0x17}, {1, 23, " ", 0x17}, {1, 24, "", 0x07}}},
    {"ESC [J and ESC [1J do not clear", "\x1b[5;5Habc", "\x1b[J\x1b[1J", 8, 5, 0x07, {{5, 5, "abc"}}},
    {"ESC [K clears to the end of the line",
     "\x1b[46m" + Alphabet80 + "\x1b[1;4H",
     "\x1b[K",
     4,
     1,
     0x37,
     {{1, 1, "abc" + std::string(77, ' ')}, {80, 1, " ", 0x37}}},
    {"ESC [L inserts blank lines at the cursor row",
     FiveLines,
     "\x1b[2;5H\x1b[2L",
     5,
     2,
     0x07,
     {{1, 1, "L1"}, {1, 2, "  "}, {1, 3, "  "}, {1, 4, "L2"}, {1, 7, "L5"}}},
    {"ESC [M deletes the cursor row, ESC [0M none",
     FiveLines,
     "\x1b[2;1H\x1b[M\x1b[0M",
     1,
     2,
     0x07,
     {{1, 1, "L1"}, {1, 2, "L3"}, {1, 3, "L4"}, {1, 4, "L5"}, {1, 5, "  "}}},
    // Text.
    {"BS, CR, LF and wrapping", "", "abc\bX\rY\nZ", 3, 2, 0x07, {{1, 1, "YbX"}, {2, 2, "Z"}}},
    {"writing column 80 wraps to the next row", "", Alphabet80 + "!", 2, 2, 0x07, {{80, 1, "b"}, {1, 2, "!"}}},
    {"LF on the last row scrolls the window only",
     "\x1b[1;1Htop\x1b[23;1Hlast",
     "\r\n",
     1,
     23,
     0x07,
     {{1, 1, "   "}, {1, 22, "last"}}},
    // AVATAR commands.
    {"0x16 0x0F passes both bytes on as text", "", "\x16\x0f", 3, 1, 0x07, {{1, 1, "\x16\x0f"}}},
    {"0x16 0x16 is text too", "", "\x16\x16", 3, 1, 0x07, {{1, 1, "\x16\x16"}}},
    {"0x16 0x19 0x00 k is complete at four bytes and writes nothing",
     "",
     "\x16\x19\x00\x07z"s,
     2,
     1,
     0x07,
     {{1, 1, "z "}},
     "z"},
    {"repeat pattern",
     "",
     "\x16\x19\x03"
     "ab-\x02",
     7,
     1,
     0x07,
     {{1, 1, "ab-ab- "}},
     "ab-ab-"},
    {"a pattern inside a pattern is dropped",
     "",
     "\x16\x19\x07"
     "a\x16\x19\x01x\x09"
     "b\x02",
     5,
     1,
     0x07,
     {{1, 1, "abab "}},
     "abab"},
    {"set attribute keeps seven bits",
     "",
     "\x16\x01\xff"
     "x",
     2,
     1,
     0x7F,
     {{1, 1, "x", 0x7F}}},
    {"blink on", "\x1b[1;33;44m", "\x16\x02x", 2, 1, 0x9E, {{1, 1, "x", 0x9E}}},
    {"AVATAR cursor moves", "\x1b[5;10H", "\x16\x03\x16\x03\x16\x06\x16\x05\x16\x05\x16\x04", 9, 4, 0x07, {}},
    {"AVATAR cursor moves stop at the window", "", "\x16\x03\x16\x05", 1, 1, 0x07, {}},
    {"AVATAR down from the last row is ignored", "\x1b[23;80H", "\x16\x04\x16\x06", 80, 23, 0x07, {}},
    {"AVATAR goto", "", "\x16\x08\x05\x0a", 10, 5, 0x07, {}},
    {"AVATAR goto outside the window is ignored",
     "\x16\x08\x05\x0a",
     "\x16\x08\x18\x01\x16\x08\x01\x00"s,
     10,
     5,
     0x07,
     {}},
    {"AVATAR clear to end of line",
     Alphabet80 + "\x1b[1;4H",
     "\x16\x07",
     4,
     1,
     0x07,
     {{1, 1, "abc" + std::string(77, ' ')}}},
    {"repeat character", "", "\x19-\x05", 6, 1, 0x07, {{1, 1, "----- "}}},
    {"repeat character zero times",
     "",
     "\x19-\x00"
     "x"s,
     2,
     1,
     0x07,
     {{1, 1, "x "}}},
    {"form feed clears in cyan", "\x1b[44m\x1b[5;5Habc", "\x0c", 1, 1, 0x03, {{5, 5, "   ", 0x03}}, "\x16\x01\x03\x0c"},
    {"insert mode shifts the row right and loses column 80",
     Alphabet80 + "\x1b[1;10H",
     "\x16\x09X",
     11,
     1,
     0x07,
     {{1, 1, Alphabet80.substr(0, 9) + "X" + Alphabet80.substr(9, 70)}},
     "=",
     true},
    {"insert mode leaves control characters alone",
     Alphabet80 + "\x1b[1;10H",
     "\x16\x09\b\r\n\a",
     1,
     2,
     0x07,
     {{1, 1, Alphabet80}},
     "=",
     true},
    {"an AVATAR command ends insert mode",
     Alphabet80 + "\x1b[1;10H",
     "\x16\x09\x16\x06X",
     12,
     1,
     0x07,
     {{1, 1, Alphabet80.substr(0, 10) + "X" + Alphabet80.substr(11)}}},
    {"repeat character keeps insert mode", "\x1b[1;1H", "\x16\x09\x19-\x02", 3, 1, 0x07, {{1, 1, "-- "}}, "=", true},
    {"clear area is cut at column 80",
     "\x1b[1;1H" + Alphabet80 + Alphabet80 + Alphabet80 + Alphabet80,
     "\x1b[1;75H\x16\x0c\x9e\x03\x5a",
     75,
     1,
     0x1E,
     {{74, 1, "v", 0x07},
      {75, 1, "      ", 0x1E},
      {75, 3, "      ", 0x1E},
      {75, 4, "wxyzab", 0x07},
      {80, 2, " ", 0x1E}}},
    {"initialise area keeps blink",
     "",
     "\x1b[2;2H\x16\x0d\x9f*\x02\x03",
     2,
     2,
     0x9F,
     {{2, 2, "***", 0x9F}, {2, 3, "***", 0x9F}, {1, 2, " ", 0x07}, {5, 2, " ", 0x07}, {2, 4, " ", 0x07}}},
    {"an area stops at the last usable row",
     "",
     "\x1b[22;1H\x16\x0d\x1f#\x05\x01",
     1,
     22,
     0x1F,
     {{1, 22, "#"}, {1, 23, "#"}, {1, 24, " ", 0x07}}},
    {"an area of 0 rows changes nothing", "", "\x16\x0c\x1e\x00\x05"s, 1, 1, 0x1E, {{1, 1, " ", 0x07}}},
    {"delete character",
     "\x1b[34m"
     "abcdef\x1b[1;80HZ\x1b[1;2H",
     "\x16\x0e",
     2,
     1,
     0x01,
     {{1, 1, "acdef "}, {79, 1, "Z ", 0x01}, {80, 1, " ", 0x01}}},
    {"scroll area up",
     FiveLines,
     "\x1b[5;9H\x16\x0a\x01\x02\x01\x04\x50",
     9,
     5,
     0x07,
     {{1, 1, "L1"}, {1, 2, "L3"}, {1, 3, "L4"}, {1, 4, "  "}, {1, 5, "L5"}}},
    {"scroll area down",
     FiveLines,
     "\x16\x0b\x02\x02\x01\x05\x50",
     1,
     1,
     0x07,
     {{1, 1, "L1"}, {1, 2, "  "}, {1, 3, "  "}, {1, 4, "L2"}, {1, 5, "L3"}}},
    {"scroll area of some columns",
     FiveLines,
     "\x16\x0a\x01\x01\x02\x05\x02"s,
     1,
     1,
     0x07,
     {{1, 1, "L2"}, {1, 2, "L3"}, {1, 4, "L5"}, {1, 5, "L "}}},
    {"scroll by 0 clears the area",
     FiveLines,
     "\x16\x0a\x00\x02\x01\x03\x50"s,
     1,
     1,
     0x07,
     {{1, 1, "L1"}, {1, 2, "  "}, {1, 3, "  "}, {1, 4, "L4"}}},
    {"scroll by more than the height clears the area",
     FiveLines,
     "\x16\x0b\xff\x01\x01\x03\x50",
     1,
     1,
     0x07,
     {{1, 1, "  "}, {1, 3, "  "}, {1, 4, "L4"}}},
    {"zero corners are 1 and large ones the screen's edge",
     FiveLines,
     "\x16\x0a\x01\x00\x00\xff\xff"s,
     1,
     1,
     0x07,
     {{1, 1, "L2"}, {1, 4, "L5"}, {1, 23, "  "}}},
    {"inverted corners scroll nothing",
     FiveLines,
     "\x16\x0a\x01\x04\x01\x02\x50\x16\x0a\x01\x01\x09\x05\x03",
     1,
     1,
     0x07,
     {{1, 1, "L1"}, {1, 2, "L2"}, {1, 4, "L4"}}},
};

// Expects a Fresh before it and leaves the output of Bytes in the log for the caller to take,
// either directly or through Take.
void RunCase(const InterpCase& c) {
  terminal::Write(c.Setup);
  LineTakeSent();
  terminal::Write(c.Bytes);
}

// The sent bytes come in as an argument because reading the log empties it.
void CheckCase(const InterpCase& c, const std::string& sent) {
  EXPECT_EQ(terminal::CursorColumn(), c.Column);
  EXPECT_EQ(terminal::CursorRow(), c.Row);
  EXPECT_EQ(CurrentAttr, c.Attr);
  // The caller's attribute has to follow the local one, or later text would appear in different
  // colours on the two sides.
  EXPECT_EQ(terminal::RemoteAttr, c.Attr);
  EXPECT_EQ(terminal::AvatarInsert, c.Insert);
  for (const CellCheck& cell : c.Cells) {
    EXPECT_EQ(Printable(RowText(cell.Column, cell.Row, static_cast<int>(cell.Text.size()))), Printable(cell.Text))
        << "at " << cell.Column << "," << cell.Row;
    // ScreenAttrAt counts from 0, the table from 1.
    if (cell.Attr >= 0) { EXPECT_EQ(ScreenAttrAt(cell.Column - 1, cell.Row - 1), cell.Attr) << "at " << cell.Column; }
  }
  EXPECT_EQ(Printable(sent), Printable(c.Sent == "=" ? c.Bytes : c.Sent));
}

TEST_F(Interp, SequencesAct) {
  for (const InterpCase& c : InterpCases) {
    SCOPED_TRACE(c.Name);
    // Without it a case would inherit the cursor, colours, saved position or half-finished command
    // of the one before.
    Fresh();
    RunCase(c);
    CheckCase(c, LineTakeSent());
  }
}

// Serial and telnet output arrives in pieces: the result must not depend on
// where the writes were cut.
TEST_F(Interp, ResultDoesNotDependOnHowTheBytesAreCut) {
  for (const InterpCase& c : InterpCases) {
    SCOPED_TRACE(c.Name);
    Fresh();
    RunCase(c);
    // The reference for all the cuts below: the same bytes in a single write.
    Snapshot whole = Take();

    Fresh();
    terminal::Write(c.Setup);
    LineTakeSent();
    // One byte at a time leaves every sequence unfinished between writes, so all progress must
    // survive in the interpreter's own state.
    for (char b : c.Bytes) terminal::Write(std::string_view(&b, 1));
    {
      SCOPED_TRACE("byte by byte");
      ExpectSame(Take(), whole);
    }
    // Both pieces always hold at least one byte. ESC [K, three bytes long, is cut after ESC and
    // after the bracket; a single byte such as the form feed has no cut to try.
    for (std::size_t cut = 1; cut < c.Bytes.size(); ++cut) {
      SCOPED_TRACE(testing::Message() << "cut at " << cut);
      Fresh();
      terminal::Write(c.Setup);
      LineTakeSent();
      terminal::Write(std::string_view(c.Bytes).substr(0, cut));
      terminal::Write(std::string_view(c.Bytes).substr(cut));
      ExpectSame(Take(), whole);
    }
  }
}

// The output device hands text that the AVATAR step passes on in runs: the
// run's length must be exactly what byte-by-byte steps would pass unchanged.
TEST_F(Interp, APassRunIsWhatTheAvatarStepPassesUnchanged) {
  for (int b = 0; b < 256; ++b) {
    SCOPED_TRACE(b);
    Fresh();
    std::uint8_t byte = static_cast<std::uint8_t>(b);
    // Has to be asked before AvatarStep, which may change the state and with it the answer. A null
    // table means no byte may pass in a run; otherwise a nonzero entry marks a byte that ends one.
    bool passes = terminal::AvatarRunEnds() && terminal::AvatarRunEnds()[byte] == 0;
    terminal::AvatarEffect effect;
    CountedString out = terminal::AvatarStep(byte, effect);
    // Getting the same byte back is not enough: a step that also has something to send, or a
    // pattern to repeat, cannot be skipped by a run.
    bool nothingElse = effect.Send.Empty() && effect.PatternTimes == 0;
    // Tests equality, so it fails both for a byte wrongly let through and for one that ends a run
    // without need.
    EXPECT_EQ(passes, out == std::string_view(reinterpret_cast<const char*>(&byte), 1) && nothingElse);
    if (passes) {
      EXPECT_EQ(terminal::AvatarStep('x', effect).View(), "x");  // nothing is being collected
    }
  }
  Fresh();
  ASSERT_NE(terminal::AvatarRunEnds(), nullptr);
  // ESC does not end a run, as ANSI sequences are left to the renderer; 0x16 does, as it opens an
  // AVATAR command.
  for (int b : {int{'a'}, 0x1b, 0xff, 0x16}) EXPECT_EQ(terminal::AvatarRunEnds()[b] != 0, b == 0x16) << b;
  terminal::AvatarEffect effect;
  terminal::AvatarStep(0x19, effect);  // a repeat being collected takes every byte
  EXPECT_EQ(terminal::AvatarRunEnds(), nullptr);
}

// AnsiRenderText draws runs: the same screen as AnsiRender byte by byte,
// wherever the runs are cut, in insert mode and in the middle of sequences.
TEST_F(Interp, RenderingATextIsRenderingEachOfItsBytes) {
  // Characters are drawn from it singly, so the sequences at its end mainly make ESC, digits and
  // brackets more frequent.
  const char alphabet[] = "\x1b[;0123456789ABCDHJKLMfmsu? xyz\xb3\xc4\x07\x08\x0a\x0d\x1b[1;33m\x1b[5;70H\x1b[K";
  // Whole sequences as screens hold them, and the odd ones: values past 255,
  // more than a hundred parameters, ESC and "[" inside a sequence.
  const std::string tokens[] = {
      "\x1b[1;33m", "\x1b[0m",     "\x1b[12;40H", "\x1b[K",     "text ",
      "\x1b[255m",  "\x1b[256m",   "\x1b[2559m",  "\x1b[25;6H", "\x1b[\x1b[5m",
      "\x1b[3[4m",  "\x1b\x1b[2J", "\x1b[;;7H",   "\r\n",       "\x1b[" + std::string(120, ';') + "31m",
      "\x1b[s",     "\x1b[u",      "\x1b[3",      "1m",         "\x1b"};
  // The fixed seed gives the same texts on every run, so a failing round number can be reproduced.
  std::mt19937 random(4242);
  for (int round = 0; round < 450; ++round) {
    std::string text;
    int length = static_cast<int>(random() % 500);
    // Every third round joins whole tokens until the length is reached, possibly running past it;
    // the others pick single characters, which mostly yield broken sequences.
    if (round % 3 == 2)
      while (text.size() < static_cast<std::size_t>(length))
        text += tokens[random() % (sizeof tokens / sizeof tokens[0])];
    else
      for (int i = 0; i < length; ++i) text += alphabet[random() % (sizeof alphabet - 1)];
    bool insert = round % 5 == 0;
    // An empty text must not reach the remainder, which would divide by zero. Otherwise the cut
    // lies between 0 and size - 1, so the first piece may be empty.
    std::size_t cut = text.empty() ? 0 : random() % text.size();
    Snapshot byByte{};
    for (int pass = 0; pass < 2; ++pass) {
      Fresh();
      // Set after Fresh and in both passes, so that the reset cannot undo it and both renderings
      // start in the same mode.
      terminal::SetAvatarInsert(insert);
      const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
      if (pass == 0) {
        for (std::uint8_t b : text) terminal::AnsiRender(b);
        byByte = Take();
      } else {
        terminal::AnsiRenderText(bytes, cut);
        terminal::AnsiRenderText(bytes + cut, text.size() - cut);
        SCOPED_TRACE(round);
        ExpectSame(Take(), byByte);
        // Stops at the first round that differs, instead of repeating the failure for the rounds
        // after it.
        if (HasFailure()) return;
      }
    }
  }
}

TEST_F(Interp, WindowIsTheWholeScreenWhenTheStatusLineIsOff) {
  records::ExitInfo.StatusLinePage = 10;
  ScreenSetWindow(1, 1, 80, 25);
  // The area asks for five rows from row 25, but only that row is left. The x moves the cursor to
  // column 4, so the two # cells fall in columns 4 and 5.
  terminal::Write("\x1b[25;3Hx\x16\x0d\x1f#\x05\x02");
  EXPECT_EQ(RowText(1, 25, 6), "  x## ");
  EXPECT_EQ(terminal::CursorRow(), 25);
  // The arguments are the line count, top, left, bottom and right: scroll by 1 from row 24 (0x18),
  // with the bottom of 255 cut to 25. The text of row 25 moves up to row 24 and leaves a blank row
  // behind.
  terminal::Write("\x16\x0a\x01\x18\x01\xff\x50");  // rows 24-25
  EXPECT_EQ(RowText(1, 24, 6), "  x## ");
  EXPECT_EQ(RowText(1, 25, 5), "     ");
}

// Whatever arrives, nothing is drawn outside the 80 x 25 cells, the cursor
// stays inside the window, and a clean sequence afterwards puts the emission
// state back in step.
TEST_F(Interp, AnyBytesRenderSafely) {
  // Weighted towards bytes that open or continue ANSI and AVATAR commands, since evenly spread
  // bytes would seldom form one.
  const char alphabet[] = "\x1b[;0123456789ABCDHJKLMfmsu?\x16\x19\x0c\x01\x02\x08\x09\x0a\x0b\x0d\x0e\x50\xff x";
  std::mt19937 random(12345);
  for (int round = 0; round < 300; ++round) {
    Fresh();
    if (round % 3 == 0) {
      records::ExitInfo.StatusLinePage = 10;
      ScreenSetWindow(1, 1, 80, 25);
    }
    std::string bytes;
    int length = 1 + static_cast<int>(random() % 600);
    for (int i = 0; i < length; ++i) {
      // One byte in four can have any value, which also brings in extreme counts and coordinates.
      bytes += random() % 4 == 0 ? static_cast<char>(random() % 256) : alphabet[random() % (sizeof alphabet - 1)];
    }
    terminal::Write(bytes);
    ScreenRect w = ScreenWindow();
    ASSERT_GE(ScreenCursorColumn(), w.Left);
    ASSERT_LE(ScreenCursorColumn(), w.Right);
    ASSERT_GE(ScreenCursorRow(), w.Top);
    ASSERT_LE(ScreenCursorRow(), w.Bottom);
    // No stream may change the window itself, so its bottom row must still be the one set for this
    // round.
    ASSERT_EQ(w.Bottom, round % 3 == 0 ? 25 : 23);
    // Enough plain bytes to finish any AVATAR command, then a reset.
    terminal::Write(std::string(260, 'q'));
    // A pattern may be up to 255 bytes long and is followed by its count, so at most 256 bytes can
    // still be due after the length; the 260 cover that. Only then are these two sequences sure to
    // be read as sequences.
    terminal::Write("\x1b[0m\x1b[1;1H");
    LineTakeSent();
    EXPECT_EQ(CurrentAttr, 0x07);
    EXPECT_EQ(terminal::RemoteAttr, 0x07);
    terminal::Write("ok");
    // Exactly two bytes: had the attribute kept for the caller been out of step, a colour change
    // could have been sent ahead of the text.
    EXPECT_EQ(LineTakeSent(), "ok");
    EXPECT_EQ(RowText(1, 1, 2), "ok");
    EXPECT_EQ(terminal::CursorColumn(), 3);
  }
}

}  // namespace
