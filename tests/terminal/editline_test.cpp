/*
 * Feeds scripted keys to the one-line field editor and compares the edited text, the ending code,
 * the bytes sent to the caller and the cells of the local screen. The keys are queued whole before
 * EditLine is called, so the queue must hold the key that ends the field. A table covers single
 * keys and switches; a second group edits the same 18-place field at columns 43 and 63 and demands
 * matching results, because a field ending in column 80 needs other cursor moves. Terminal modes,
 * edit switches and key buffers are shared state, which the table loop and EditAt set again before
 * every edit.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "runtime/host/line.h"
#include "runtime/host/screen.h"
#include "runtime/records/exitinfo.h"
#include "runtime/terminal/codes.h"
#include "runtime/terminal/editline.h"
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

// The set leaves out 127, so a typed "\x7f" rings the bell. It does hold the backquote (96), so a
// refusal of that key comes from the embedded codes being on and not from this set.
const terminal::CharSet Printables = terminal::CharRange(32, 126);

// Rows fill the members by position and may stop early, leaving the rest at the defaults below. To
// change a late member such as Column, a row has to spell out every one before it.
struct EditCase {
  const char* Name;
  std::string Start;
  int Maximum;
  terminal::CharSet Exits;
  // An extended key is two bytes, a zero and then its code. The last key of a row has to be one
  // that ends the field under the row's Exits.
  std::string Keys;  // local keys, PC form
  std::string Text;  // afterwards
  int Code;
  std::string Sent;  // everything the caller received
  bool Insert = true;
  bool ClearFirst = true;
  // Places the cursor behind the start value; when false it begins on the field's first column.
  bool AtEnd = true;
  bool Embedded = true;
  bool Avatar = false;
  int Column = 10;  // where the field starts, on row 5
};

// With only 13 in the set, filling the last column does not end the field, and further keys are
// still read.
const terminal::CharSet Enter = terminal::CharsOf({13});
// The s suffix is needed because these strings begin with a zero byte; taken as a plain C string,
// each would be empty. They must stay above the tables, which join them into key scripts while
// being initialised.
const std::string Up = "\0H"s, Down = "\0P"s, Left = "\0K"s, Right = "\0M"s, Home = "\0G"s, End = "\0O"s, Del = "\0S"s,
                  Ins = "\0R"s, WordLeft = "\0s"s, WordRight = "\0t"s, ShiftTab = "\0\x0f"s;

// Sent begins with the drawing of the field: the start value, fill up to Maximum, then the move
// back to the cursor. "ab" in 4 places gives "ab.." and ESC[2D. Typing x two places inside "abc"
// then sends "xbc" and ESC[2D, the redrawn rest and the way back. Clear-first and Ctrl-Y rub out
// from the end with "\b.\b" for each character. In the AVATAR row 0x12 is the repeat count 18, and
// 0x05 0x0a are row 5, column 10. The last row fills columns 76 to 80 and returns by an absolute
// position, 76 + 2 = 78.
const EditCase EditCases[] = {
    {"empty field shows the fill and puts the cursor on its first column", "", 18, Enter, "\r", "", 13,
     ".................."
     "\x1b[18D"},
    {"full field in insert mode refuses with a bell", "abcde", 5, Enter, "x\r", "abcde", 13, "abcde\a", true, false},
    {"full field in overwrite mode replaces under the cursor", "abcde", 5, Enter, "x\r", "xbcde", 13, "abcde\x1b[5Dx",
     false, false, false},
    {"overwrite behind the text makes it longer", "ab", 4, Enter, "c\r", "abc", 13, "ab..\x1b[2Dc", false, false},
    {"typing the last column gives 6", "", 3, terminal::CharsOf({6, 13}), "abc", "abc", 6, "...\x1b[3Dabc"},
    {"without 6 in the exits a full field stays open", "", 3, Enter, "abcd\r", "abc", 13, "...\x1b[3Dabc\a"},
    {"ESC not in the exits rings and stays", "ab", 4, Enter, "\x1b\r", "ab", 13, "ab..\x1b[2D\a"},
    {"ESC in the exits ends the input", "ab", 4, terminal::CharsOf({13, 27}), "\x1b", "ab", 27, "ab..\x1b[2D"},
    {"backspace at the start does nothing", "ab", 4, Enter, "\b\r", "ab", 13, "ab..\x1b[4D", true, true, false},
    {"backspace deletes before the cursor", "abc", 5, Enter, "\b\r", "ab", 13, "abc..\x1b[2D\b.\x1b[1D", true, false},
    {"backspace inside the text pulls the rest left", "abc", 5, Enter, Left + "\b\r", "ac", 13,
     "abc..\x1b[2D\x1b[1D\bc.\x1b[2D", true, false},
    {"Del behind the end writes one fill and comes back", "ab", 4, Enter, Del + "\r", "ab", 13, "ab..\x1b[2D.\x1b[1D"},
    {"Del at the start", "abc", 5, Enter, Del + "\r", "bc", 13, "abc..\x1b[5Dbc.\x1b[3D", true, true, false},
    {"Ctrl-Y in the middle erases from the end", "abc", 5, Enter, Right + "\x19\r", "", 13,
     "abc..\x1b[5D\x1b[1C\x1b[2C\b.\b\b.\b\b.\b", true, true, false},
    {"clear-first: the first character replaces the start value", "abc", 5, Enter, "x\r", "x", 13,
     "abc..\x1b[2D\b.\b\b.\b\b.\bx"},
    {"clear-first is dropped by a first key that edits nothing", "abc", 5, Enter, End + "x\r", "abcx", 13,
     "abc..\x1b[2Dx"},
    {"clear-first off: the character is inserted at the cursor", "abc", 5, Enter, "x\r", "abcx", 13, "abc..\x1b[2Dx",
     true, false},
    {"insert in the middle redraws the rest", "abc", 5, Enter, Left + Left + "x\r", "axbc", 13,
     "abc..\x1b[2D\x1b[1D\x1b[1Dxbc\x1b[2D", true, false},
    {"Ins switches to overwrite", "abc", 5, Enter, Ins + Left + "x\r", "abx", 13, "abc..\x1b[2D\x1b[1Dx", true, false},
    {"Ctrl-V switches to insert", "abc", 5, Enter, "\x16" + Left + "x\r", "abxc", 13, "abc..\x1b[2D\x1b[1Dxc\x1b[1D",
     false, false},
    {"backquote refused while embedded codes are on", "", 3, Enter, "`\r", "", 13, "...\x1b[3D\a"},
    {"backquote taken while embedded codes are off", "", 3, Enter, "`\r", "`", 13, "...\x1b[3D`", true, true, true,
     false},
    {"character outside the allowed set rings", "", 3, Enter, "\x7f\r", "", 13, "...\x1b[3D\a"},
    {"word left twice, then type", "ab cd  ef", 12, Enter, WordLeft + WordLeft + "X\r", "ab Xcd  ef", 13,
     "ab cd  ef...\x1b[3D\x1b[2D\x1b[4DXcd  ef\x1b[6D", true, false},
    {"word right twice from home, then type", "ab cd  ef", 12, Enter, Home + WordRight + WordRight + "X\r",
     "ab cd  Xef", 13, "ab cd  ef...\x1b[3D\x1b[9D\x1b[3C\x1b[4CXef\x1b[2D", true, false},
    {"word keys at the ends do nothing", "ab", 4, Enter, WordRight + Home + WordLeft + "\r", "ab", 13,
     "ab..\x1b[2D\x1b[2D", true, false},
    {"cursor left at the start gives 4", "ab", 4, terminal::CharsOf({4, 13}), Left, "ab", 4, "ab..\x1b[4D", true, true,
     false},
    {"cursor right behind the end gives 5", "ab", 4, terminal::CharsOf({5, 13}), Right, "ab", 5, "ab..\x1b[2D"},
    {"cursor left and right at the ends without exits do nothing", "ab", 4, Enter, Right + Home + Left + "\r", "ab", 13,
     "ab..\x1b[2D\x1b[2D"},
    {"up, down and Shift-Tab", "ab", 4, terminal::CharsOf({1, 2, 3}), Down, "ab", 2, "ab..\x1b[2D"},
    {"Shift-Tab gives 3", "ab", 4, terminal::CharsOf({1, 2, 3}), ShiftTab, "ab", 3, "ab..\x1b[2D"},
    {"cursor up gives 1", "ab", 4, terminal::CharsOf({1, 2, 3}), Up, "ab", 1, "ab..\x1b[2D"},
    {"Ctrl-A typed gives 1", "ab", 4, terminal::CharsOf({1, 13}), "\x01", "ab", 1, "ab..\x1b[2D"},
    {"unknown extended keys give 0", "ab", 4, terminal::CharsOf({0, 13}), "\0\x2e"s, "ab", 0, "ab..\x1b[2D"},
    {"an unknown extended key with code 2 gives 2", "ab", 4, terminal::CharsOf({0, 2, 13}), "\0\x02"s, "ab", 2,
     "ab..\x1b[2D"},
    {"an unknown extended key with code 5 gives 5", "ab", 4, terminal::CharsOf({0, 5, 13}), "\0\x05"s, "ab", 5,
     "ab..\x1b[2D"},
    {"an unknown extended key with code 6 gives 0", "ab", 4, terminal::CharsOf({0, 6, 13}), "\0\x06"s, "ab", 0,
     "ab..\x1b[2D"},
    {"start value longer than the field is cut", "abcdefgh", 5, Enter, "\r", "abcde", 13, "abcde"},
    {"AVATAR fill uses the repeat code", "", 18, Enter, "\r", "", 13, "\x19.\x12\x16\x08\x05\x0a", true, true, true,
     true, true},
    {"field ending in the last column keeps the cursor on its row", "ab", 5, Enter, "\r", "ab", 13, "ab...\x1b[5;78H",
     true, true, true, true, false, 76},
};

// Gives each test a newly started door in ANSI mode with a keyboard that supplies no keys of its
// own and a frozen clock, so the queued keys alone decide what happens.
class EditLineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testsupport::StartDoor({.Modes = testsupport::Terminal::Ansi, .Keyboard = &QuietKeyboard, .TimeFrozen = true});
    records::ExitInfo.TimeRemaining = 1000;
    records::ExitInfo.StatusLinePage = 1;
  }
  void TearDown() override { testsupport::EndDoor(); }
};

TEST_F(EditLineTest, KeysEditTheFieldAndSendExactlyTheseBytes) {
  for (const EditCase& c : EditCases) {
    SCOPED_TRACE(c.Name);
    // Keys left over from a row that ended too early would otherwise be typed into the next row's
    // field.
    terminal::ResetKeys();
    terminal::InstallLocalKeySource(&QuietKeyboard);
    ScreenReset();
    terminal::ResetInterpreter();
    ScreenSetWindow(1, 1, 80, 23);
    ScreenGotoXY(c.Column, 5);
    // Throws away anything sent so far, so that the take after the edit holds the bytes of
    // EditLine alone.
    LineTakeSent();
    // Passes the current ANSI setting back in, so the AVATAR row runs with both modes on; its
    // expected bytes show that AVATAR codes are then preferred.
    terminal::SetTerminalModes(terminal::AnsiMode, c.Avatar);
    // Every switch is written for every row, defaults included, so no row depends on the one
    // before it.
    terminal::SetEditInsertMode(c.Insert);
    terminal::SetEditClearFirst(c.ClearFirst);
    terminal::SetEditCursorAtEnd(c.AtEnd);
    terminal::SetEmbeddedCodes(c.Embedded);
    terminal::QueueKeys(c.Keys, true);
    // EditLine works on this string in place: it holds the start value going in and the result
    // coming out, cut to Maximum if the start value was longer.
    CountedString text(c.Start);
    std::uint8_t code = terminal::EditLine(text, static_cast<std::uint8_t>(c.Maximum), Printables, c.Exits, '.');
    EXPECT_EQ(text.Str(), c.Text);
    EXPECT_EQ(code, c.Code);
    EXPECT_EQ(Printable(LineTakeSent()), Printable(c.Sent));
    // A key still queued means the field ended before the script did, which the text and code
    // alone might not reveal.
    EXPECT_TRUE(terminal::LocalKeys.Empty()) << "keys left: " << Printable(terminal::LocalKeys.Str());
    // Matters most for the field that ends in column 80, where a wrap would carry the cursor to
    // row 6.
    EXPECT_EQ(terminal::CursorRow(), 5);
  }
}

// The local screen shows what the caller was sent: the field's cells and the
// cursor inside it.
TEST_F(EditLineTest, LocalScreenShowsTheEditedField) {
  ScreenSetWindow(1, 1, 80, 23);
  ScreenGotoXY(10, 5);
  // Otherwise the first x would wipe "abc" instead of being added to it.
  terminal::SetEditClearFirst(false);
  // Step by step: "abcxy", two places left to stand before the x, two Backspaces leave "axy", End
  // and z give "axyz", Home and Del take the a away. "xyz" remains, with the cursor on the first
  // column.
  terminal::QueueKeys("xy"s + Left + Left + "\b\b" + End + "z" + Home + Del + "\r", true);
  CountedString text("abc");
  EXPECT_EQ(terminal::EditLine(text, 8, Printables, Enter, '_'), 13);
  EXPECT_EQ(text.Str(), "xyz");
  std::string cells;
  // ScreenCharAt counts from 0 and ScreenGotoXY from 1, so the field at column 10, row 5 is read
  // from cells 9 to 16 of row 4.
  for (int column = 9; column < 17; ++column) cells += static_cast<char>(ScreenCharAt(column, 4));
  EXPECT_EQ(cells, "xyz_____");
  EXPECT_EQ(terminal::CursorColumn(), 10);
}

// The caller's control keys arrive translated by the key input and edit alike.
TEST_F(EditLineTest, CallersKeysEditLikeTheSysops) {
  ScreenSetWindow(1, 1, 80, 23);
  ScreenGotoXY(10, 5);
  terminal::SetEditClearFirst(false);
  // These bytes come in on the caller's line, not through the local key queue. Cursor left stands
  // on the c, 0x7f deletes it, and d makes "abd"; Home and 0x07 leave "bd"; 0x16 switches to
  // overwrite, so E replaces the b. The literal is split because a hex escape would swallow a
  // following d or E as another digit.
  LineFeedReceived(
      "\x1b[D\x7f"
      "d\x1b[H\x07\x16"
      "E\r");
  CountedString text("abc");
  EXPECT_EQ(terminal::EditLine(text, 8, Printables, Enter, '.'), 13);
  EXPECT_EQ(text.Str(), "Ed");
}

// ---------------------------------------------------------------- a field at the right edge

enum class Caller { Ansi, Avatar, Plain };

const char* CallerName(Caller c) { return c == Caller::Ansi ? "ANSI" : c == Caller::Avatar ? "AVATAR" : "plain"; }

// Here AVATAR means ANSI off, unlike the AVATAR row of the table above, and a plain caller has
// both off.
void SetCaller(Caller c) { terminal::SetTerminalModes(c == Caller::Ansi, c == Caller::Avatar); }

constexpr int FieldRow = 5;
constexpr int FieldWidth = 18;
// Differs from the 0x07 of an untouched cell, so the attributes show which cells were really
// written.
constexpr std::uint8_t FieldAttr = 0x1E;

// What one edit left behind: the field's cells, the cursor and the text.
struct FieldShot {
  std::string Cells, Attrs;
  int CursorOffset;  // cursor column less the field's first column
  int Row;
  std::string Text;
  std::string Sent;
  // Row 6 would show text that wrapped out of column 80, row 4 a move that went too far up.
  bool ElsewhereBlank;  // rows 4 and 6 and the row before the field untouched
};

// Runs EditLine on a fresh screen with the field at `column`, row 5, and the
// keys followed by Enter (which draws nothing).
FieldShot EditAt(Caller caller, int column, const std::string& start, const std::string& keys, bool insert,
                 bool clearFirst) {
  terminal::ResetKeys();
  terminal::InstallLocalKeySource(&QuietKeyboard);
  ScreenReset();
  terminal::ResetInterpreter();
  ScreenSetWindow(1, 1, 80, 23);
  SetCaller(caller);
  // Screen and caller start with the same attribute, so no colour change is due before the field;
  // the expected bytes further down begin directly with the fill.
  ScreenSetAttr(FieldAttr);
  terminal::SetRemoteAttr(FieldAttr);
  ScreenGotoXY(column, FieldRow);
  LineTakeSent();
  terminal::SetEditInsertMode(insert);
  terminal::SetEditClearFirst(clearFirst);
  // Enter is the only exit passed below, so a field that fills up stays open and the remaining
  // keys of the script still reach it.
  terminal::QueueKeys(keys + "\r", true);
  CountedString text(start);
  terminal::EditLine(text, FieldWidth, Printables, Enter, '.');
  FieldShot shot;
  for (int c = column; c < column + FieldWidth; ++c) {
    shot.Cells += static_cast<char>(ScreenCharAt(c - 1, FieldRow - 1));
    shot.Attrs += static_cast<char>(ScreenAttrAt(c - 1, FieldRow - 1));
  }
  // Zero on the first column. Behind a full 18-place field it is 18 if there is a column to stand
  // on, and 17 when the field ends at column 80.
  shot.CursorOffset = terminal::CursorColumn() - column;
  shot.Row = terminal::CursorRow();
  shot.Text = text.Str();
  shot.Sent = LineTakeSent();
  shot.ElsewhereBlank = RowText(1, 4, 80) == std::string(80, ' ') && RowText(1, 6, 80) == std::string(80, ' ') &&
                        RowText(1, FieldRow, column - 1) == std::string(static_cast<std::size_t>(column - 1), ' ');
  return shot;
}

struct EdgeScript {
  const char* Name;
  std::string Start;
  // One element for each key, because an extended key takes two bytes and a script cut between
  // them would type something else.
  std::vector<std::string> Keys;
  bool Insert = true;
  bool ClearFirst = false;
};

// Exactly FieldWidth characters, so as a start value it leaves no free place and as typed keys it
// ends on the last column.
const std::string Full = "ABCDEFGHIJKLMNOPQR";

// The start values are 0, 17 or 18 characters long. Those of 17 leave just the last column free,
// so the next character typed at the end lands on it.
const EdgeScript EdgeScripts[] = {
    {"type to the end, rub out and type again", "", {"A", "B", "C", "D", "E", "F",  "G", "H",  "I",  "J", "K", "L", "M",
                                                     "N", "O", "P", "Q", "R", "\b", "R", "\b", "\b", "X", "Y", "Z"}},
    {"Ctrl-Y from a full field, then type", Full, {"\x19", "Z", "\x19"}},
    {"Del, cursor left and right at the end",
     Full,
     {Del, Left, Del, Right, Right, Left, Left, Del, End, "\b", "S", "T", Del}},
    {"Home, End and word moves over a full field",
     "abc def ghi jklmno",
     {Home, End, WordLeft, WordLeft, WordRight, WordRight, WordRight, Home, Del, End, "p", WordLeft, "\b"}},
    {"overwrite into the last column and back",
     "abcdefghijklmnopq",
     {Ins, "r", Left, "s", "t", "\b", "\x16", "u", Home, Ins, "v", End, "\b"}},
    {"insert in the middle pushes the text into the last column",
     "abcdefghijklmnopq",
     {Home, "x", "y", End, Right, "\b", Left, Left, "z", "\x19"}},
    {"a full field refuses in both modes at its end", Full, {"z", "\x16", "z", Left, "z", "\b", "\b"}},
    {"clear-first over a full start value", Full, {"x", "y", End, "\b"}, true, true},
};

// The field's cells as the text shows them.
std::string Expected(const std::string& text) {
  // Cuts to the field's width and pads with the fill character EditAt uses: "abc" becomes "abc"
  // and fifteen dots.
  std::string cells = text.substr(0, FieldWidth);
  cells.resize(FieldWidth, '.');
  return cells;
}

// A field ending at column 80 (AnswerX 63 with an 18-place field) gives the
// same cells and cursor after every key as one ending at column 60, for
// every kind of caller; behind a full field the cursor stands on the last
// column. A plain terminal cannot come back from column 80, so there the
// field's last cell is never written.
TEST_F(EditLineTest, FieldEndingInTheLastColumnEditsLikeOneEndingAtColumn60) {
  for (Caller caller : {Caller::Ansi, Caller::Avatar, Caller::Plain}) {
    for (const EdgeScript& script : EdgeScripts) {
      std::string keys;
      // Replays every prefix of the script from a fresh screen, beginning with no keys at all, so
      // the trace names the first key after which the two fields differ. The first script has 25
      // keys and so takes 26 rounds.
      for (std::size_t k = 0; k <= script.Keys.size(); ++k) {
        SCOPED_TRACE(testing::Message() << CallerName(caller) << ", " << script.Name << ", after " << k << " keys");
        if (k > 0) keys += script.Keys[k - 1];
        // An 18-place field at column 43 covers 43 to 60, and one at column 63 covers 63 to 80.
        FieldShot at60 = EditAt(caller, 43, script.Start, keys, script.Insert, script.ClearFirst);
        FieldShot at80 = EditAt(caller, 63, script.Start, keys, script.Insert, script.ClearFirst);
        EXPECT_EQ(at60.Text, at80.Text);
        // The field at column 60 is held against its own text, and the one at column 80 against
        // that field; comparing only the two with each other would miss an error they share.
        EXPECT_EQ(at60.Cells, Expected(at60.Text));
        EXPECT_EQ(at60.Attrs, std::string(FieldWidth, static_cast<char>(FieldAttr)));
        if (caller == Caller::Plain) {
          // The last cell keeps the blank and the 0x07 of the fresh screen, although the text
          // itself may hold all 18 characters.
          EXPECT_EQ(at80.Cells, at60.Cells.substr(0, FieldWidth - 1) + " ");
          EXPECT_EQ(at80.Attrs, std::string(FieldWidth - 1, static_cast<char>(FieldAttr)) + "\x07");
        } else {
          EXPECT_EQ(at80.Cells, at60.Cells);
          EXPECT_EQ(at80.Attrs, at60.Attrs);
        }
        // With 18 characters the cursor stands at offset 18, column 61, in the first field, but at
        // offset 17, column 80, in the second. Shorter texts give equal offsets.
        EXPECT_EQ(at80.CursorOffset, std::min(at60.CursorOffset, FieldWidth - 1));
        EXPECT_EQ(at60.Row, FieldRow);
        EXPECT_EQ(at80.Row, FieldRow);
        EXPECT_TRUE(at60.ElsewhereBlank);
        EXPECT_TRUE(at80.ElsewhereBlank);
        EXPECT_TRUE(terminal::LocalKeys.Empty());
      }
    }
  }
}

// The bytes of the reported case: eighteen characters into a field that ends
// at column 80, one Backspace, Ctrl-Y, then a new first letter. After every
// character in column 80 the cursor comes back by a full position.
TEST_F(EditLineTest, FieldEndingInTheLastColumnGolden) {
  // The A is a separate literal because "\x19A" would be read as one longer hex escape.
  const std::string keys = Full +
                           "\b\x19"
                           "A";
  // Ctrl-Y finds 17 characters left after the Backspace and wipes each from the end: a step back,
  // a fill over it, a step back again.
  std::string rubout;
  for (int i = 0; i < 17; ++i) rubout += "\b.\b";
  struct Golden {
    Caller Who;
    std::string Sent;
  };
  // For ANSI the order is the fill, a return to column 63, the eighteen letters and a return to
  // column 80; the Backspace writes a fill over the R and returns to column 80 once more, then
  // come the wipe and the A. The AVATAR bytes follow the same course, with 0x12 as the count 18,
  // 0x3f as column 63 and 0x50 as column 80.
  const Golden goldens[] = {
      {Caller::Ansi,
       ".................."
       "\x1b[5;63H" +
           Full +
           "\x1b[5;80H"
           "."
           "\x1b[5;80H" +
           rubout + "A"},
      {Caller::Avatar,
       "\x19.\x12"
       "\x16\x08\x05\x3f" +
           Full +
           "\x16\x08\x05\x50"
           "."
           "\x16\x08\x05\x50" +
           rubout + "A"},
      // Column 80 stays unwritten: seventeen fills, back by backspaces, and
      // the eighteenth character and its Backspace send nothing.
      {Caller::Plain, std::string(17, '.') + std::string(17, '\b') + Full.substr(0, 17) + rubout + "A"},
  };
  for (const Golden& g : goldens) {
    SCOPED_TRACE(CallerName(g.Who));
    FieldShot shot = EditAt(g.Who, 63, "", keys, true, false);
    EXPECT_EQ(Printable(shot.Sent), Printable(g.Sent));
    EXPECT_EQ(shot.Text, "A");
    EXPECT_EQ(shot.CursorOffset, 1);
  }
}

// The sysop's own editor (nothing sent) keeps the cursor on the field's last
// column too, where a move to column 81 would be ignored by the console.
TEST_F(EditLineTest, FieldEndingInTheLastColumnForTheSysopOnly) {
  // The switch applies to the whole door, so it is on only around the edit. The ANSI mode passed
  // to EditAt must then produce no bytes at all.
  terminal::SetLocalOnly(true);
  FieldShot shot = EditAt(Caller::Ansi, 63, "", Full + "\b", true, false);
  terminal::SetLocalOnly(false);
  EXPECT_EQ(shot.Sent, "");
  // The Backspace removed the R, so the last cell shows the fill again, and the cursor at offset
  // 17 is on that cell, column 80.
  EXPECT_EQ(shot.Cells, "ABCDEFGHIJKLMNOPQ.");
  EXPECT_EQ(shot.CursorOffset, 17);
  EXPECT_EQ(shot.Row, FieldRow);
}

}  // namespace
