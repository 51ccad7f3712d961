// The user editor driven with the sysop's keys, on an ANSI caller's in-memory
// line, with the test clock.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "runtime/host/line.h"
#include "runtime/host/screen.h"
#include "runtime/session/exitinfo.h"
#include "runtime/session/startup.h"
#include "runtime/supervision/hotkeys.h"
#include "runtime/supervision/statusline.h"
#include "runtime/supervision/watch.h"
#include "runtime/terminal/codes.h"
#include "runtime/terminal/editline.h"
#include "runtime/terminal/fossil.h"
#include "runtime/terminal/interp.h"
#include "runtime/terminal/keys.h"
#include "runtime/terminal/output.h"
#include "runtime/terminal/termstate.h"
#include "runtime/usereditor/usereditor.h"
#include "runtime/util/text.h"
#include "support/startdoor.h"
#include "supervision/fixture.h"
#include "support/testclock.h"

namespace {

using namespace std::string_literals;

const std::string Up = "\0\x48"s, Down = "\0\x50"s, ShiftTab = "\0\x0F"s, Left = "\0\x4B"s, AltE = "\0\x12"s;

struct Place {
  int Column, Row;
  bool operator==(const Place&) const = default;
};
std::ostream& operator<<(std::ostream& o, const Place& p) { return o << p.Column << "," << p.Row; }

// What the sysop saw when a key was read: the cursor and the whole screen.
struct Shot {
  Place Cursor;
  std::string Cells;
};

// The sysop's keys. Keys past the script are a test fault: they are reported
// once, then ESC, "N" and Enter are given in turn until the editor lets go.
struct KeyScript {
  std::string Keys;
  std::size_t Next = 0;
  std::vector<Shot> Shots;
  std::uint32_t TicksPerKey = 0;
  int EmptyPolls = 0;
  bool RanOut = false;
  int Filler = 0;
  int IdleSeen = -1;
};
KeyScript Script;

// A key is handed over only once the program waits for one (the test clock
// has been asked to idle), so each shot shows the screen the key was typed on.
bool ScriptKeyPressed() {
  if (testclock::IdleCalls == Script.IdleSeen) return false;
  Script.IdleSeen = testclock::IdleCalls;
  if (Script.Next < Script.Keys.size()) return true;
  if (++Script.EmptyPolls < 20) return false;
  if (!Script.RanOut) ADD_FAILURE() << "the editor read more keys than were scripted";
  Script.RanOut = true;
  Script.Keys += "\x1bN\r"[Script.Filler++ % 3];
  if (Script.Keys.size() > 10000) std::abort();
  return true;
}
std::uint8_t ScriptReadKey() {
  Script.EmptyPolls = 0;
  Script.Shots.push_back({{ScreenCursorColumn(), ScreenCursorRow()},
                          std::string(reinterpret_cast<const char*>(ScreenCells()), ScreenBytes)});
  testclock::Advance(Script.TicksPerKey);
  return static_cast<std::uint8_t>(Script.Keys[Script.Next++]);
}
const terminal::LocalKeyProcs ScriptKeys{ScriptKeyPressed, ScriptReadKey};

std::string Times(int n, const std::string& s) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// Builds a key script and remembers positions in it.
struct Keys {
  std::string Text;
  Keys& Add(const std::string& s) {
    Text += s;
    return *this;
  }
  Keys& Downs(int n) { return Add(Times(n, Down)); }
  // Index of the next key: its shot shows the screen the key was typed on.
  std::size_t Mark() const { return Text.size(); }
};

template <std::size_t N>
void PutText(PackedString<N>& field, const std::string& text) {
  field.Set(text);
}

void FixtureRecord() {
  records::ResetExitInfoRecord();
  records::UserRecord& u = records::ExitInfo.User;
  PutText(u.Name, "DEMO CALLER");
  PutText(u.Handle, "Demo");
  PutText(u.Location, "Springfield");
  PutText(u.VoicePhone, "555-0100");
  PutText(u.DataPhone, "555-0101");
  PutText(u.Comment, "a quiet caller");
  PutText(u.ForwardTo, "");
  PutText(u.Address1, "1 Main Street");
  PutText(u.LastTime, "10:30");
  PutText(u.LastDate, "01-15-95");
  PutText(u.FirstDate, "06-01-94");
  PutText(u.SubDate, "12-31-95");
  PutText(u.BirthDate, "07-04-70");
  u.PasswordCrc = 0x12345678;
  u.Security = 50;
  u.Flags[0] = 0x01;
  u.Credit = 1200;
  u.Pending = 3;
  u.Group = 2;
  u.Sex = 1;
  u.ScreenLength = 24;
  u.LastPwdChange = 7;
  u.LastDobCheck = 9;
  u.DateFormat = 4;
  u.Attribute = 0x08 | 0x02;  // ANSI graphics, clear screen
  u.Uploads = 11;
  u.Downloads = 22;
  u.MsgsPosted = 33;
  u.NumberOfCalls = 44;
  u.LastMsgArea = 5;
  u.Protocol = 'Z';
  u.Language = 1;
  u.MinutesUsed = 15;
  for (int i = 0; i < 200; ++i) records::ExitInfo.UserExtra[i] = static_cast<std::uint8_t>(i);
  records::ExitInfo.TimeRemaining = 45;
  records::ExitInfo.BaudRate = 19200;
  records::ExitInfo.StatusLinePage = 1;
}

// A copy of a field of the packed record (gtest binds references, which a packed field cannot take).
template <class T>
T Val(T v) {
  return v;
}

std::string RecordBytes() {
  return std::string(reinterpret_cast<const char*>(&records::ExitInfo), sizeof records::ExitInfo);
}

// 1-based row of a shot or of the screen now.
std::string RowOf(const std::string& cells, int row, int first = 1, int last = 80) {
  std::string s;
  for (int c = first; c <= last; ++c) s += cells[static_cast<std::size_t>((row - 1) * 160 + (c - 1) * 2)];
  return s;
}
std::string ScreenNow() { return std::string(reinterpret_cast<const char*>(ScreenCells()), ScreenBytes); }

class UserEditorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testsupport::StartDoor({.Modes = testsupport::Terminal::Ansi, .Keyboard = &ScriptKeys});
    supervision_test::StatusColours();
    supervision::InstallDefaultHotkeys();
    usereditor::InstallUserEditorHotkey();
    FixtureRecord();
    Script = KeyScript{};
    // The caller's screen: a cleared screen with some text, the status line on page 1.
    records::ExitInfo.StatusLinePage = 0;
    supervision::ShowStatusPage(11);
    terminal::ClearScreen();
    terminal::SetForeground(11);
    terminal::MoveCursor(5, 3);
    terminal::Write("Hello there");
    terminal::SetForeground(7);
    LineTakeSent();
  }
  void TearDown() override { supervision_test::Stop(); }

  // Alt+E through the key poll, then the scripted keys; every key must be read.
  void Run(const Keys& keys, std::uint32_t ticksPerKey = 0) {
    Script.Keys = AltE + keys.Text;
    Script.TicksPerKey = ticksPerKey;
    Script.IdleSeen = -1;  // Alt+E arrives while the door is busy
    terminal::PollKeys();
    EXPECT_FALSE(Script.RanOut);
    EXPECT_EQ(Script.Next, Script.Keys.size()) << "keys left unread";
    EXPECT_FALSE(terminal::UserEditorOpen);
  }
  // A fresh record and key script for the next case of a table.
  void Fresh() {
    FixtureRecord();
    Script = KeyScript{};
    supervision::ShowStatusPage(11);
  }
  // The shot taken when key number i of the keys (after Alt+E) was read.
  const Shot& ShotAt(std::size_t i) const { return Script.Shots.at(i + AltE.size()); }
  bool Asked() const {
    for (const Shot& s : Script.Shots)
      if (RowOf(s.Cells, 11, 27, 49) == "  Save changes (Y/n) ? ") return true;
    return false;
  }
};

TEST_F(UserEditorTest, FormShowsEveryValueOfTheRecordInItsPlace) {
  Keys k;
  std::size_t shown = k.Mark();
  k.Add("\x1b");
  Run(k);
  const std::string& s = ShotAt(shown).Cells;
  EXPECT_EQ(ShotAt(shown).Cursor, (Place{13, 2}));
  const std::string shade = "\xB0";
  struct Case {
    int Row, Column;
    std::string Text;
  };
  const Case cases[] = {
      {2, 13, "DEMO CALLER" + Times(24, shade)},
      {3, 13, "Demo" + Times(31, shade)},
      {4, 13, "Springfield" + Times(14, shade)},
      {5, 2, "Password : Not visible"},
      {6, 13, "50" + Times(3, shade)},
      {7, 13, "555-0100" + Times(7, shade)},
      {9, 13, "X-------"},
      {10, 13, "--------"},
      {13, 13, "1200" + Times(3, shade)},
      {16, 13, "Male   "},
      {18, 11, Times(35, shade)},
      {19, 11, "1 Main Street" + Times(37, shade)},
      {22, 11, "a quiet caller" + Times(52, shade)},
      {6, 41, "10:30"},
      {7, 41, "01-15-95"},
      {10, 41, "07-04-70"},
      {11, 44, "45" + Times(4, shade)},
      {12, 44, "24" + Times(3, shade)},
      {13, 44, "7" + Times(2, shade)},
      {15, 44, "DD-Mmm-YY"},
      {3, 72, "11" + Times(5, shade)},
      {10, 72, "44" + Times(5, shade)},
      {11, 72, "5" + Times(2, shade)},
      {15, 72, "Z"},
      {16, 72, "1" + Times(2, shade)},
  };
  for (const Case& c : cases)
    EXPECT_EQ(RowOf(s, c.Row, c.Column, c.Column + static_cast<int>(c.Text.size()) - 1), c.Text)
        << "row " << c.Row << " column " << c.Column;
  // The status line is hidden under the form's bottom rows.
  EXPECT_EQ(RowOf(s, 25, 1, 2), "\xD4\xCD");
  // Values in light grey on black, the first field in yellow on blue.
  EXPECT_EQ(s[(6 - 1) * 160 + (13 - 1) * 2 + 1], '\x07');
  EXPECT_EQ(s[(2 - 1) * 160 + (13 - 1) * 2 + 1], '\x1E');
}

TEST_F(UserEditorTest, EscWithoutChangesAsksNothingAndGivesEverythingBack) {
  std::string before = ScreenNow();
  std::string record = RecordBytes();
  Place cursor{ScreenCursorColumn(), ScreenCursorRow()};
  std::uint8_t attr = CurrentAttr, remote = terminal::RemoteAttr;
  terminal::HotkeyHandler up = terminal::HotkeyTable[0x48], down = terminal::HotkeyTable[0x50];
  LineFeedReceived("hi");
  terminal::QueueKeys("ab", false);

  Keys k;
  k.Add("\t\t").Add(ShiftTab).Add("\x1b");
  Run(k);

  EXPECT_FALSE(Asked());
  EXPECT_TRUE(RecordBytes() == record);
  EXPECT_TRUE(ScreenNow() == before);
  EXPECT_EQ((Place{ScreenCursorColumn(), ScreenCursorRow()}), cursor);
  EXPECT_EQ(CurrentAttr, attr);
  EXPECT_EQ(terminal::RemoteAttr, remote);
  EXPECT_EQ(ScreenWindow().Bottom, 23);
  EXPECT_EQ(LineTakeSent(), "");
  EXPECT_FALSE(terminal::LocalOnly);
  EXPECT_FALSE(supervision::TimeFrozen);
  EXPECT_TRUE(terminal::EmbeddedCodes);
  EXPECT_EQ(terminal::HotkeyTable[0x48], up);
  EXPECT_EQ(terminal::HotkeyTable[0x50], down);
  // The caller's keys waited for the door: the buffered ones first, then the line.
  std::string keys;
  for (int i = 0; i < 4; ++i) keys += static_cast<char>(terminal::GetKey());
  EXPECT_EQ(keys, "abhi");
}

TEST_F(UserEditorTest, OnlyTheRemainingTimeChangedAsksAndTheAnswerDecides) {
  struct Case {
    std::string Answer;
    std::uint16_t Time;
  };
  const Case cases[] = {{"N", 45}, {"n", 45}, {"Y", 99}, {"\r", 99}, {"x\x1b" + Down + "N", 45}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Answer);
    Fresh();
    std::string before = ScreenNow();
    std::string record = RecordBytes();
    Keys k;
    k.Downs(34).Add("99\r\x1b");
    std::size_t asked = k.Mark();
    k.Add(c.Answer);
    Run(k);
    const Shot& box = ShotAt(asked);
    EXPECT_EQ(RowOf(box.Cells, 11, 25, 55), " \xB3  Save changes (Y/n) ? \xB0   \xB3 ");
    EXPECT_EQ(box.Cursor, (Place{50, 11}));
    // The box stands over the caller's screen, not over the form.
    EXPECT_EQ(RowOf(box.Cells, 3, 5, 15), "Hello there");
    EXPECT_EQ(Val(records::ExitInfo.TimeRemaining), c.Time);
    EXPECT_EQ(Val(records::ExitInfo.User.MinutesUsed), 15);
    if (c.Time == 45) {
      EXPECT_TRUE(RecordBytes() == record);
      EXPECT_TRUE(ScreenNow() == before);
    }
    EXPECT_EQ(LineTakeSent(), "");
  }
}

TEST_F(UserEditorTest, ChangesToRecordAndExtraAreKeptOrAllPutBack) {
  for (bool keep : {true, false}) {
    SCOPED_TRACE(keep);
    Fresh();
    std::string record = RecordBytes();
    Keys k;
    k.Add("NEW NAME\r").Add("\x1b").Add(keep ? "Y" : "N");
    Run(k);
    EXPECT_TRUE(Asked());
    if (keep) {
      EXPECT_EQ(records::ExitInfo.User.Name.Get(), "NEW NAME");
      EXPECT_EQ(records::ExitInfo.User.Name.Len, 8);
    } else {
      EXPECT_TRUE(RecordBytes() == record);
    }
  }
}

TEST_F(UserEditorTest, ALongCommentIsCutWhenVisitedOnly) {
  struct Case {
    std::uint8_t Length;
    bool Visit;
  };
  for (const Case& c : {Case{70, true}, Case{80, true}, Case{255, true}, Case{255, false}}) {
    SCOPED_TRACE(c.Length);
    Fresh();
    records::ExitInfo.User.Comment.Len = c.Length;
    std::memset(records::ExitInfo.User.Comment.Chars, 'C', 80);
    std::string record = RecordBytes();
    Keys k;
    if (c.Visit) k.Downs(19).Add(Down);
    k.Add("\x1b");
    if (c.Visit) k.Add("Y");
    Run(k);
    EXPECT_EQ(Asked(), c.Visit);
    if (c.Visit) {
      EXPECT_EQ(records::ExitInfo.User.Comment.Len, 66);
      EXPECT_EQ(std::string(records::ExitInfo.User.Comment.Chars, 80), std::string(80, 'C'));
    } else {
      EXPECT_TRUE(RecordBytes() == record);
    }
  }
}

TEST_F(UserEditorTest, ScreenLengthOutOfRangeKeepsTheFieldOpen) {
  struct Case {
    std::string Typed;
    std::uint16_t Stored;
    bool Asks;
  };
  const Case cases[] = {
      {"5\r\x1b", 24, false},                                // ESC brings back the old value and leaves
      {"5\r" + Up + "\t9\r20\r\x1b", 20, true},              // keys that move on do not, until in range
      {"66", 66, true},                                      // the second digit fills the field
      {"67" + "\0\x4F"s + "\b" + Left + "1\x1b", 16, true},  // ESC with a value in range keeps it
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Typed);
    Fresh();
    Keys k;
    k.Downs(35);
    std::size_t first = k.Mark();
    k.Add(c.Typed);
    std::size_t after = k.Mark();
    if (c.Typed.back() != '\x1b') k.Add("\x1b");
    if (c.Asks) k.Add("Y");
    Run(k);
    EXPECT_EQ(ShotAt(first).Cursor, (Place{44, 12}));
    if (c.Typed.back() != '\x1b') {
      EXPECT_EQ(ShotAt(after).Cursor, (Place{44, 13}));  // on to Last pwd change
    }
    EXPECT_EQ(Val(records::ExitInfo.User.ScreenLength), c.Stored);
    EXPECT_EQ(Asked(), c.Asks);
  }
  // While "5" stands in the field, every key that would leave it keeps it there.
  Fresh();
  Keys k;
  k.Downs(35).Add("5");
  std::size_t marks[3];
  k.Add("\r");
  marks[0] = k.Mark();
  k.Add(Down);
  marks[1] = k.Mark();
  k.Add("\t");
  marks[2] = k.Mark();
  k.Add("\x1b");
  Run(k);
  for (std::size_t m : marks) EXPECT_EQ(ShotAt(m).Cursor, (Place{44, 12}));
  EXPECT_EQ(Val(records::ExitInfo.User.ScreenLength), 24);
}

TEST_F(UserEditorTest, NumberFieldsTakeDigitsWithinTheirRange) {
  struct Case {
    int Downs;
    std::string Typed;
    std::int64_t (*Read)();
    std::int64_t Expected;
  };
  const Case cases[] = {
      {4, "65535", [] { return std::int64_t{records::ExitInfo.User.Security}; }, 65535},
      {11, "9999999", [] { return std::int64_t{records::ExitInfo.User.Credit}; }, 9999999},
      {11, "12ab3\r", [] { return std::int64_t{records::ExitInfo.User.Credit}; }, 123},
      {11, "\x19\r", [] { return std::int64_t{records::ExitInfo.User.Credit}; }, 0},     // emptied is 0
      {53, "300\x1b", [] { return std::int64_t{records::ExitInfo.User.Language}; }, 1},  // out of range, ESC
      {53, "255", [] { return std::int64_t{records::ExitInfo.User.Language}; }, 255},
      {36, "256\x1b", [] { return std::int64_t{records::ExitInfo.User.LastPwdChange}; }, 7},
      {48, "65535", [] { return std::int64_t{records::ExitInfo.User.LastMsgArea}; }, 65535},
      {47, "1234567", [] { return std::int64_t{records::ExitInfo.User.NumberOfCalls}; }, 1234567},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Typed);
    Fresh();
    Keys k;
    k.Downs(c.Downs).Add(c.Typed);
    if (c.Typed.back() != '\x1b') k.Add("\x1b");
    bool changes = c.Read() != c.Expected;
    if (changes) k.Add("Y");
    Run(k);
    EXPECT_EQ(c.Read(), c.Expected);
  }
}

TEST_F(UserEditorTest, ASecondDigitInADatePartMovesOn) {
  Keys k;
  k.Downs(22);
  std::size_t part1 = k.Mark();
  k.Add("1");
  std::size_t afterOne = k.Mark();
  k.Add("2");
  std::size_t part2 = k.Mark();
  k.Add("3\r");
  std::size_t part3 = k.Mark();
  k.Add("\t");
  std::size_t nextRow = k.Mark();
  k.Add("\x19\r\x1bY");
  Run(k);
  EXPECT_EQ(ShotAt(part1).Cursor, (Place{41, 7}));
  EXPECT_EQ(ShotAt(afterOne).Cursor, (Place{42, 7}));
  EXPECT_EQ(ShotAt(part2).Cursor, (Place{44, 7}));
  EXPECT_EQ(ShotAt(part3).Cursor, (Place{47, 7}));
  EXPECT_EQ(ShotAt(nextRow).Cursor, (Place{41, 8}));
  // While a part is edited, the whole date stands in the edit colours.
  EXPECT_EQ(ShotAt(part2).Cells[(7 - 1) * 160 + (47 - 1) * 2 + 1], '\x1E');
  EXPECT_EQ(RowOf(ShotAt(part3).Cells, 7, 41, 48), "12-03-95");
  EXPECT_EQ(records::ExitInfo.User.LastDate.Get(), "12-03-95");
  EXPECT_EQ(records::ExitInfo.User.FirstDate.Get(), "00-01-94");  // emptied part is "00"
}

TEST_F(UserEditorTest, DatePartsKeepTheStoredLength) {
  struct Case {
    std::string Stored;
    std::string Typed;  // into part 2 of Last date
    std::string Result;
  };
  const Case cases[] = {
      {"01-1", "7\r", "01-0"},  // a single digit gets its "0", the text stays four long
      {"01-1", "\t", "01-1"},   // untouched, nothing changes
      {"", "42", ""},           // no characters to replace
      {"ab-cd-ef", "\t", "ab-cd-ef"},
      {"ab-cd-ef", "31", "ab-31-ef"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Stored + " / " + c.Typed);
    Fresh();
    records::ExitInfo.User.LastDate.Set(c.Stored);
    Keys k;
    k.Downs(23).Add(c.Typed).Add("\x1b");
    if (c.Result != c.Stored) k.Add("Y");
    Run(k);
    EXPECT_EQ(records::ExitInfo.User.LastDate.Get().Str(), c.Result);
  }
}

TEST_F(UserEditorTest, FlagBoxSetsAnsiAndEscLandsOnUploads) {
  records::ExitInfo.User.Attribute = 0;
  terminal::SetTerminalModes(false, terminal::AvatarMode);
  Keys k;
  k.Downs(39);
  std::size_t onFlags = k.Mark();
  k.Add("\r");
  std::size_t inBox = k.Mark();
  k.Downs(3);
  std::size_t onAnsi = k.Mark();
  k.Add("Y");
  std::size_t afterY = k.Mark();
  k.Add("\x1b");
  std::size_t afterBox = k.Mark();
  k.Add("\x1bY");
  Run(k);
  EXPECT_EQ(ShotAt(onFlags).Cursor, (Place{72, 2}));
  EXPECT_EQ(ShotAt(inBox).Cursor, (Place{74, 3}));
  EXPECT_EQ(RowOf(ShotAt(inBox).Cells, 2, 51, 76), "\xDA" + std::string(12, '\xC4') + " Edit flags \xBF");
  EXPECT_EQ(RowOf(ShotAt(inBox).Cells, 4, 51, 76), "\xB3" + std::string(7, ' ') + "Clear screen : N \xB3");
  EXPECT_EQ(RowOf(ShotAt(onAnsi).Cells, 6, 74, 74), "N");
  EXPECT_EQ(ShotAt(onAnsi).Cursor, (Place{74, 6}));
  EXPECT_EQ(RowOf(ShotAt(afterY).Cells, 6, 74, 74), "Y");
  EXPECT_EQ(ShotAt(afterY).Cursor, (Place{74, 7}));
  EXPECT_EQ(ShotAt(afterBox).Cursor, (Place{72, 3}));
  EXPECT_EQ(RowOf(ShotAt(afterBox).Cells, 6, 51, 76), RowOf(ShotAt(onFlags).Cells, 6, 51, 76));  // box gone
  EXPECT_EQ(records::ExitInfo.User.Attribute, 0x08);
  EXPECT_TRUE(terminal::AnsiMode);
  EXPECT_FALSE(terminal::AvatarMode);
  LineTakeSent();
  terminal::SetForeground(14);
  EXPECT_EQ(LineTakeSent(), "\x1b[1;33m");  // the door's output is ANSI now
}

TEST_F(UserEditorTest, FlagBoxBitsAndWrapping) {
  records::ExitInfo.User.Attribute = 0;
  records::ExitInfo.User.Attribute2 = 0;
  Keys k;
  k.Downs(39).Add("\r");
  // Up from "Deleted" wraps to "Post bill"; on from there wraps back.
  k.Add(Up);
  std::size_t onLast = k.Mark();
  k.Add("y");
  std::size_t wrapped = k.Mark();
  k.Add(Down + Down + Down + Down + "Y");  // AVATAR graphics
  k.Add("\x1b\x1bY");
  Run(k);
  EXPECT_EQ(ShotAt(onLast).Cursor, (Place{74, 18}));
  EXPECT_EQ(ShotAt(wrapped).Cursor, (Place{74, 3}));
  EXPECT_EQ(records::ExitInfo.User.Attribute2, 0x80 | 0x02);
  EXPECT_TRUE(terminal::AvatarMode);
}

TEST_F(UserEditorTest, LanguageAndNameWrapIntoEachOther) {
  Keys k;
  k.Add(Up);
  std::size_t onLanguage = k.Mark();
  k.Add(Down);
  std::size_t onName = k.Mark();
  k.Add(ShiftTab);
  std::size_t backOnLanguage = k.Mark();
  k.Add("\t");
  std::size_t backOnName = k.Mark();
  k.Add(Left);  // cursor left at the start of a text goes back too
  std::size_t leftOnLanguage = k.Mark();
  k.Add("\x1b");
  Run(k);
  EXPECT_EQ(ShotAt(onLanguage).Cursor, (Place{72, 16}));
  EXPECT_EQ(ShotAt(onName).Cursor, (Place{13, 2}));
  EXPECT_EQ(ShotAt(backOnLanguage).Cursor, (Place{72, 16}));
  EXPECT_EQ(ShotAt(backOnName).Cursor, (Place{13, 2}));
  EXPECT_EQ(ShotAt(leftOnLanguage).Cursor, (Place{72, 16}));
  // The cursor keys reached the form: no minute was given or taken.
  EXPECT_EQ(Val(records::ExitInfo.TimeRemaining), 45);
}

TEST_F(UserEditorTest, ANewPasswordStoresOnlyItsCheckValue) {
  Keys k;
  k.Downs(3);
  std::size_t onPassword = k.Mark();
  k.Add("\r");
  std::size_t inBox = k.Mark();
  k.Add("y");
  std::size_t typing = k.Mark();
  k.Add("secret\r");
  std::size_t back = k.Mark();
  k.Add("\x1b\r");
  Run(k);
  EXPECT_EQ(ShotAt(onPassword).Cursor, (Place{13, 5}));
  EXPECT_EQ(RowOf(ShotAt(inBox).Cells, 5, 11, 43), "\xB3 Enter new password? (y,N) \xB0   \xB3");
  EXPECT_EQ(ShotAt(inBox).Cursor, (Place{39, 5}));
  EXPECT_EQ(RowOf(ShotAt(typing).Cells, 5, 13, 41), "New password : " + std::string(14, '\xB0'));
  EXPECT_EQ(ShotAt(typing).Cursor, (Place{28, 5}));
  EXPECT_EQ(RowOf(ShotAt(back).Cells, 5, 1, 23), "\xB3Password : Not visible");
  EXPECT_EQ(ShotAt(back).Cursor, (Place{13, 6}));  // Enter moved on to Security
  EXPECT_EQ(Val(records::ExitInfo.User.PasswordCrc), session::PasswordCheckValue("SECRET"));
  const std::string upper = "SECRET";
  EXPECT_EQ(Val(records::ExitInfo.User.PasswordCrc), util::UpdateCrc32(upper.data(), upper.size(), 0xFFFFFFFFu));
  std::string record = RecordBytes();
  EXPECT_EQ(record.find("secret"), std::string::npos);
  EXPECT_EQ(record.find("SECRET"), std::string::npos);
}

TEST_F(UserEditorTest, PasswordBoxAnswersThatKeepThePassword) {
  const std::string answers[] = {"N", "n", "\r", "\x1b", "x" + Down + "N", "y\x1b", "yabc\x1b", "y\r"};
  for (const std::string& a : answers) {
    SCOPED_TRACE(a);
    Fresh();
    std::string record = RecordBytes();
    Keys k;
    k.Downs(3).Add("\r").Add(a).Add("\x1b");
    Run(k);
    EXPECT_FALSE(Asked());
    EXPECT_TRUE(RecordBytes() == record);
  }
}

TEST_F(UserEditorTest, FlagSetsTakeXAndDash) {
  Keys k;
  k.Downs(7);
  std::size_t entered = k.Mark();
  k.Add("xX-x\r");
  std::size_t after = k.Mark();
  k.Add(
      "\x1b"
      "Y");
  Run(k);
  EXPECT_EQ(ShotAt(entered).Cursor, (Place{21, 9}));  // behind the eight characters
  EXPECT_EQ(records::ExitInfo.User.Flags[0], 0x0B);
  EXPECT_EQ(RowOf(ShotAt(after).Cells, 9, 13, 20), "xX-x----");
  // The cursor starts behind the text, so backspaces take its end off.
  Fresh();
  Keys more;
  more.Downs(8).Add("\b\bXX").Add(
      "\x1b"
      "Y");
  Run(more);
  EXPECT_EQ(records::ExitInfo.User.Flags[1], 0xC0);
}

TEST_F(UserEditorTest, ChoicesCycleWithTheSpaceBar) {
  struct Case {
    std::uint8_t Sex, DateFormat;
    int Spaces;
    std::uint8_t SexAfter, DateFormatAfter;
  };
  const Case cases[] = {{0, 1, 1, 1, 2}, {1, 4, 2, 0, 2}, {2, 3, 3, 2, 2}, {9, 0, 1, 0, 1}, {9, 7, 2, 1, 2}};
  for (const Case& c : cases) {
    Fresh();
    records::ExitInfo.User.Sex = c.Sex;
    records::ExitInfo.User.DateFormat = c.DateFormat;
    Keys k;
    k.Downs(14).Add(std::string(static_cast<std::size_t>(c.Spaces), ' ')).Add("\r");
    std::size_t shown = k.Mark();
    k.Downs(23).Add(std::string(static_cast<std::size_t>(c.Spaces), ' ')).Add("\x1bY");
    Run(k);
    EXPECT_EQ(records::ExitInfo.User.Sex, c.SexAfter);
    EXPECT_EQ(records::ExitInfo.User.DateFormat, c.DateFormatAfter);
    const char* sexTexts[] = {"Unknown", "Male   ", "Female "};
    EXPECT_EQ(RowOf(ShotAt(shown).Cells, 16, 13, 19), sexTexts[c.SexAfter]);
  }
}

TEST_F(UserEditorTest, ProtocolLetter) {
  struct Case {
    char Stored;
    std::string Typed;
    char Result;
  };
  const Case cases[] = {
      {'Z', "X", 'X'}, {'Z', "\b\r", 'Z'}, {'\0', "\t", '\0'}, {'\x07', "\t", '\x07'}, {'\0', "K", 'K'}};
  for (const Case& c : cases) {
    Fresh();
    records::ExitInfo.User.Protocol = c.Stored;
    Keys k;
    k.Downs(52).Add(c.Typed).Add("\x1b");
    if (c.Result != c.Stored) k.Add("Y");
    Run(k);
    EXPECT_EQ(records::ExitInfo.User.Protocol, c.Result);
    EXPECT_EQ(LineTakeSent(), "");
  }
}

TEST_F(UserEditorTest, CallersTimeStandsStillWhileTheFormIsOpen) {
  Keys k;
  k.Add("\t\t\t\t\t\t").Add(ShiftTab).Add("\x1b");
  Run(k, 2 * 1092);  // two minutes pass with every key
  EXPECT_EQ(Val(records::ExitInfo.TimeRemaining), 45);
  EXPECT_EQ(Val(records::ExitInfo.User.MinutesUsed), 15);
  EXPECT_FALSE(supervision::TimeFrozen);
  // Afterwards the minutes run again.
  testclock::Advance(1092);
  terminal::PollKeys();
  EXPECT_EQ(Val(records::ExitInfo.TimeRemaining), 44);
}

TEST_F(UserEditorTest, FunctionKeysAndOtherHotkeysDoNothingWhileOpen) {
  std::string record = RecordBytes();
  Keys k;
  // F2 (status page), Alt+N (sysop next), Alt+E again, cursor right on a box field.
  k.Add("\0\x3C"s).Add("\0\x31"s).Add(AltE).Add("\x1b");
  Run(k);
  EXPECT_TRUE(RecordBytes() == record);
  EXPECT_EQ(records::ExitInfo.StatusLinePage, 1);
  EXPECT_FALSE(Asked());
}

// A LIMITS.RA with two levels, in a directory of its own.
std::string WriteLimits() {
  char templ[] = "/tmp/kestra-usereditor-XXXXXX";
  std::string dir = mkdtemp(templ);
  std::string bytes(160, '\0');
  auto word = [&](std::size_t at, std::uint16_t v) {
    bytes[at] = static_cast<char>(v & 0xFF);
    bytes[at + 1] = static_cast<char>(v >> 8);
  };
  word(0, 50), word(2, 60);
  word(80, 100), word(82, 90);
  std::ofstream(dir + "/LIMITS.RA", std::ios::binary) << bytes;
  return dir;
}

TEST_F(UserEditorTest, AChangedSecurityLevelIsAppliedAfterTheQuestion) {
  std::string dir = WriteLimits();
  records::SetWorkingDir(dir + "/");
  struct Case {
    std::string Answer;
    std::uint16_t Security, Time;
  };
  for (const Case& c : {Case{"Y", 100, 90 - 15}, Case{"N", 50, 45}}) {
    SCOPED_TRACE(c.Answer);
    Fresh();
    Keys k;
    k.Downs(4).Add("100\r\x1b").Add(c.Answer);
    Run(k);
    EXPECT_EQ(Val(records::ExitInfo.User.Security), c.Security);
    EXPECT_EQ(Val(records::ExitInfo.TimeRemaining), c.Time);
  }
  EXPECT_EQ(LineTakeSent(), "");
  std::remove((dir + "/LIMITS.RA").c_str());
  rmdir(dir.c_str());
}

TEST_F(UserEditorTest, StatusPageOneIsDrawnAgainWithTheNewTime) {
  Keys k;
  k.Downs(34).Add("99\r\x1bY");
  Run(k);
  CountedString line1, line2;
  supervision::BuildStatusPage(1, line1, line2);
  std::string row25 = RowOf(ScreenNow(), 25);
  EXPECT_EQ(row25, util::PadRightBlank(line2.View(), 80).View());
  EXPECT_NE(row25.find("99"), std::string::npos);
}

// Bad records: every string with length byte 255 and bytes that a terminal
// would act on, numbers out of their ranges. Stepping through every field and
// answering "N" must leave the record as it was, draw nothing outside the
// values' places and send nothing.
TEST_F(UserEditorTest, BadRecordsShowAndEditWithoutHarm) {
  std::string nasty;
  for (int i = 0; i < 255; ++i) {
    static const char pattern[] =
        "\x1b[2J\x0c\x01\x06"
        "A\x0b"
        "B\x16\x01\x1e\x19x\x50\x07\x08\r\n`C:~\x18\x17";
    nasty += pattern[static_cast<std::size_t>(i) % (sizeof pattern - 1)];
  }
  auto fill = [&](auto& field) {
    field.Len = 255;
    std::memcpy(field.Chars, nasty.data(), sizeof field.Chars);
  };
  for (int variant = 0; variant < 2; ++variant) {
    SCOPED_TRACE(variant);
    Fresh();
    records::UserRecord& u = records::ExitInfo.User;
    fill(u.Name), fill(u.Handle), fill(u.Location), fill(u.VoicePhone), fill(u.DataPhone);
    fill(u.ForwardTo), fill(u.Address1), fill(u.Address2), fill(u.Address3), fill(u.Comment);
    fill(u.LastTime), fill(u.LastDate), fill(u.FirstDate), fill(u.SubDate), fill(u.BirthDate);
    if (variant == 1) {
      for (auto* f : {&u.Name, &u.Handle}) f->Len = 3;
      u.LastDate.Len = 2;
    }
    u.Security = 65535;
    u.Credit = -5;
    u.Pending = 2000000000;
    u.ScreenLength = 300;
    u.Sex = 200;
    u.DateFormat = 77;
    u.Protocol = '\x1b';
    u.Language = 255;
    u.LastMsgArea = 65535;
    u.Flags[2] = 0xFF;
    std::string record = RecordBytes();

    Keys k;
    std::vector<std::size_t> shots;
    for (int i = 0; i < 54; ++i) {
      shots.push_back(k.Mark());
      k.Add("\t");
    }
    std::size_t last = k.Mark();
    k.Add("\x1bN");
    Run(k);
    EXPECT_TRUE(RecordBytes() == record);
    EXPECT_EQ(LineTakeSent(), "");
    EXPECT_EQ(ShotAt(last).Cursor, (Place{13, 2}));  // round the whole form
    // Outside the values' places every cell is the form image's.
    ScreenReset();
    usereditor::DrawUserFormImage();
    std::string image = ScreenNow();
    auto inPlace = [](int col, int row) {
      return (col >= 13 && col <= 47 && row >= 2 && row <= 16) || (col >= 11 && col <= 76 && row >= 18 && row <= 22) ||
             (col >= 41 && col <= 52 && row >= 6 && row <= 15) || (col >= 72 && col <= 78 && row >= 2 && row <= 16);
    };
    for (std::size_t s : shots) {
      const std::string& cells = ShotAt(s).Cells;
      for (int row = 1; row <= 25; ++row)
        for (int col = 1; col <= 80; ++col) {
          if (inPlace(col, row)) continue;
          std::size_t at = static_cast<std::size_t>((row - 1) * 160 + (col - 1) * 2);
          ASSERT_EQ(cells.substr(at, 2), image.substr(at, 2)) << "column " << col << " row " << row << " shot " << s;
        }
    }
    // The values show clipped to their places.
    const std::string& first = ShotAt(shots[0]).Cells;
    EXPECT_EQ(RowOf(first, 22, 11, 76), nasty.substr(0, 66));
    EXPECT_EQ(RowOf(first, 12, 44, 48), "300\xB0\xB0");
    EXPECT_EQ(RowOf(first, 14, 13, 19), "2000000");
    EXPECT_EQ(RowOf(first, 13, 13, 19), "0\xB0\xB0\xB0\xB0\xB0\xB0");
    EXPECT_EQ(RowOf(first, 11, 13, 20), "XXXXXXXX");
    EXPECT_EQ(RowOf(first, 16, 13, 19), std::string(7, '\xB0'));  // no text for Sex 200
    // Setting the screen up again for the next variant.
    ScreenReset();
    records::ExitInfo.StatusLinePage = 0;
    supervision::ShowStatusPage(11);
  }
}

// Typing into a field that held control bytes stores what was typed.
TEST_F(UserEditorTest, TypingOverABadTextReplacesIt) {
  records::ExitInfo.User.Name.Set("\x0c\x01\x1b[2J");
  Keys k;
  std::size_t shown = k.Mark();
  k.Add("Joe\r");
  std::size_t after = k.Mark();
  k.Add("\x1bY");
  Run(k);
  EXPECT_EQ(RowOf(ShotAt(shown).Cells, 2, 13, 18), "???[2J");
  EXPECT_EQ(ShotAt(shown).Cursor, (Place{13, 2}));
  EXPECT_EQ(RowOf(ShotAt(after).Cells, 2, 13, 16), "Joe\xB0");
  EXPECT_EQ(records::ExitInfo.User.Name.Get(), "Joe");
  EXPECT_EQ(LineTakeSent(), "");
}

}  // namespace
