// The door program's menu and field edits, driven through the in-memory
// caller's line and a scripted local keyboard, with the test clock. What the
// caller is sent and what lands in EXITINFO.BBS are compared byte for byte.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "door/profile.h"
#include "doorconfig/doorconfig.h"
#include "runtime/host/exit.h"
#include "runtime/terminal/codes.h"
#include "supervision/fixture.h"
#include "support/scratchdir.h"
#include "support/termtest.h"

namespace {

using namespace termtest;

using namespace std::string_literals;
using namespace supervision_test;

// ---- local keyboard with a script of keys ----
std::string LocalScript;
// The local keyboard is this string: empty means that no key is waiting, so a test fills
// LocalScript before the step or edit that is to read it.
bool ScriptKeyPressed() { return !LocalScript.empty(); }
// Hands out the front byte and removes it, so an extended key takes two calls: Down gives 0 first,
// then 'P' (0x50). LocalScript must not be empty here, which ScriptKeyPressed tells the reader
// beforehand.
std::uint8_t ScriptReadKey() {
  std::uint8_t k = static_cast<std::uint8_t>(LocalScript[0]);
  LocalScript.erase(0, 1);
  return k;
}
const terminal::LocalKeyProcs ScriptKeyboard{ScriptKeyPressed, ScriptReadKey};

// The s suffix keeps the leading NUL as part of the string; a plain literal would end at it and
// leave an empty script.
const std::string Up = "\0H"s, Down = "\0P"s, Left = "\0K"s, Right = "\0M"s, Home = "\0G"s, End = "\0O"s;

// Binary mode keeps the bytes as stored. A file that cannot be opened gives an empty string and no
// failure of its own, so the comparison with the record is what shows it.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Truncation drops the tail of an older, longer file. The stream closes on return, so the bytes
// are in the file before the door opens it.
void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// The record's memory taken as it lies, to be compared with EXITINFO.BBS byte for byte; this works
// because the file holds the same layout.
std::string RecordBytes() {
  return std::string(reinterpret_cast<const char*>(&records::ExitInfo), records::ExitInfoSize);
}

// The delivered layout: menu at 11,7, answers at 33,7; highlight 15 on 1,
// plain 11 on 0, typing 14 on 1, answers 15 on 0, real name allowed.
constexpr doorconfig::DoorConfigRecord Delivered{11, 7, 33, 7, 15, 1, 11, 0, 14, 1, 15, 0, 1};

// Each label is 19 characters wide with its closing blank. The expected moves of 19 columns to the
// left and the 19-cell slices of the screen rest on that width.
const char* const Labels[10] = {
    "         REAL NAME ", "            HANDLE ", "       DATA NUMBER ", "      VOiCE NUMBER ", "    GROUP/LOCATiON ",
    "     SCREEN LENGTH ", "      CLEAR SCREEN ", " FULLSCREEN EDiTOR ", "     DATE OF BiRTH ", "          YOUR SEX ",
};

// Gives each test a scratch directory with its own EXITINFO.BBS, a remote caller, a scripted local
// keyboard and the delivered layout. After SetUp the record in memory and the file agree, so a
// later difference comes from the test itself.
class Door : public ::testing::Test {
 protected:
  // The order matters: the record is filled first, written to the file and then loaded back, so
  // the load finds known values. The menu is prepared last, once the terminal modes and the layout
  // are set.
  void SetUp() override {
    Dir = testsupport::MakeScratchDir("kestra-door");
    StartRemote();
    terminal::InstallLocalKeySource(&ScriptKeyboard);
    LocalScript.clear();
    records::ExitInfo.TimeRemaining = 60;
    records::ExitInfo.StatusLinePage = 10;  // no status line: the window is the whole screen
    records::UserRecord& u = records::ExitInfo.User;
    u.Name.Set("DEMO CALLER");
    u.Handle.Set("Demo");
    u.DataPhone.Set("555-0100");
    u.VoicePhone.Set("555-0199");
    u.Location.Set("Springfield");
    u.ScreenLength = 24;
    u.Attribute = 0x42;
    u.BirthDate.Set("04-01-70");
    u.Sex = 1;
    u.Security = 100;
    session::SetExitInfoPath(Dir + "/EXITINFO.BBS");
    WriteFile(std::string(session::ExitInfoPath.View()), RecordBytes());
    // Loaded as start-up loads it, which takes the terminal modes from the record.
    session::LoadExitInfo();
    // Comes after the load, which would otherwise replace these modes with those from the record.
    terminal::SetTerminalModes(true, terminal::AvatarMode);
    doorconfig::SetDoorConfig(Delivered);
    door::ResetMenu();
    door::PrepareMenu();
    // The caller's terminal after a clear screen, as the door leaves it at start-up.
    ScreenSetAttr(0x03);
    // The local and the remote colour start out equal, because the expected colour codes are
    // worked out as changes from 0x03.
    terminal::SetRemoteAttr(0x03);
    // Sent hands over what the caller was sent and empties it, so a bare call like this one
    // discards the output so far.
    Sent();
  }
  // Also called by hand between the cases of TypedFieldsAreStoredCutAndWrittenAtOnce, so it must
  // leave a state from which SetUp can run again.
  void TearDown() override {
    terminal::InstallLocalKeySource(nullptr);
    Stop();
    testsupport::RemoveScratchDir(Dir);
  }
  std::string FileBytes() { return ReadFile(std::string(session::ExitInfoPath.View())); }
  std::string Dir;
};

// ---- labels and answers ----

TEST_F(Door, LabelsAreDrawnPlainOneBelowTheOtherWithLineEnds) {
  door::DrawLabels();
  // From colour 0x03 to 0x0B just the bright bit changes, so the colour code is a lone 1 and the
  // cyan is not sent again.
  std::string want = "\x1b[1m\x1b[7;11H";  // cyan to bright cyan
  for (int k = 0; k < 10; ++k) {
    want += Labels[k] + "\r\n"s;
    // The line end leaves the cursor in column 1, and 10 columns to the right is the menu's column
    // 11. The last label has no successor, so no move follows it.
    if (k < 9) want += "\x1b[10C";  // from column 1 of the next row
  }
  EXPECT_EQ(Printable(Sent()), Printable(want));
  for (int k = 0; k < 10; ++k) {
    // Row and Attrs count from 0 while the layout counts from 1: menu row 7 and column 11 become
    // Row(6) and offset 10.
    EXPECT_EQ(Row(6 + k).substr(10, 19), Labels[k]) << k;
    EXPECT_EQ(Attrs(6 + k).substr(10, 19), std::string(19, '\x0b')) << k;
  }
}

TEST_F(Door, AnswersAreDrawnInTheirOwnOrderWithBlanksBeforeEach) {
  door::DrawAnswers();
  // An old answer is wiped with 19 blanks, then the cursor goes back 19 columns to write the new
  // one in the same place.
  const std::string blanks = "                   \x1b[19D";
  // Rows 1-6, then 9, then 10 (no blanking), then 7 and 8.
  std::string want = "\x1b[1;37m\x1b[7;33H" + blanks + "DEMO CALLER" + "\x1b[8;33H" + blanks + "Demo" + "\x1b[9;33H" +
                     blanks + "555-0100" + "\x1b[10;33H" + blanks + "555-0199" + "\x1b[11;33H" + blanks +
                     "Springfield" + "\x1b[12;33H" + blanks + "24" + "\x1b[15;33H" + blanks + "04-01-70" +
                     "\x1b[16;33H" + "Male   " + "\x1b[13;33H" + blanks + "Yess" + "\x1b[14;33H" + blanks + "Yess";
  EXPECT_EQ(Printable(Sent()), Printable(want));
  EXPECT_EQ(Row(6).substr(32, 19), "DEMO CALLER        ");
  // Colour 15 on 0 is 0x0F, and it covers the blanks after the name as well as its letters.
  EXPECT_EQ(Attrs(6).substr(32, 19), std::string(19, '\x0f'));
}

TEST_F(Door, AnswerValuesFollowTheRecord) {
  // Row7, Row8 and Row10 are the menu items of those numbers. Item k stands on screen row 6 + k,
  // so item 7 is read with Row(12). The attribute 0xBD holds the bits other than 0x02 (clear
  // screen) and 0x40 (full-screen editor), which shows that these two alone decide the answers.
  struct Case {
    const char* Name;
    std::uint8_t Attribute;
    std::uint8_t Sex;
    std::uint16_t ScreenLength;
    const char* Row7;
    const char* Row8;
    const char* Row10;  // behind a screen file that shows "XXXXXXX" there
  } cases[] = {
      {"both bits", 0x42, 1, 24, "Yess ", "Yess ", "Male   "},
      {"clear screen only", 0x02, 2, 65535, "Yess ", "NoWay", "Female "},
      {"other bits alone show nothing", 0xBD, 0, 0, "NoWay", "NoWay", "XXXXXXX"},
      {"full-screen editor only", 0x40, 3, 999, "NoWay", "Yess ", "XXXXXXX"},
  };
  for (const Case& c : cases) {
    ScreenReset();
    ScreenGotoXY(33, 16);
    // Item 10 is drawn without blanks before it, so these letters stay when the sex is neither 1
    // nor 2 and nothing is written there.
    ScreenWrite("XXXXXXX");
    ScreenGotoXY(1, 1);
    records::ExitInfo.User.Attribute = c.Attribute;
    records::ExitInfo.User.Sex = c.Sex;
    records::ExitInfo.User.ScreenLength = c.ScreenLength;
    door::DrawAnswers();
    Sent();
    EXPECT_EQ(Row(12).substr(32, 5), c.Row7) << c.Name;
    EXPECT_EQ(Row(13).substr(32, 5), c.Row8) << c.Name;
    EXPECT_EQ(Row(15).substr(32, 7), c.Row10) << c.Name;
    // The length is shown unsigned and in full: 65535 stays 65535, though the input field takes
    // three characters.
    EXPECT_EQ(Row(11).substr(32, 19), Padded(std::to_string(c.ScreenLength), 19)) << c.Name;
  }
}

TEST_F(Door, AnAnswerLongerThanTheBlanksRunsPastThem) {
  records::ExitInfo.User.Name.Set("A NAME OF TWENTY-FIVE CHS");
  ScreenGotoXY(33, 7);
  ScreenWrite(std::string(40, '#'));
  door::DrawAnswers();
  // The name has 25 characters and the blanks cover 19. The 26th cell was touched by neither, so
  // its mark is still there.
  EXPECT_EQ(Row(6).substr(32, 26), "A NAME OF TWENTY-FIVE CHS#");
}

TEST_F(Door, AnswersPlacedFarRightKeepTheirBlanksOnTheirRow) {
  // 63 + 18 - 1 = 80. The usual 19 blanks would need column 81 and run on into the next row.
  doorconfig::SetDoorConfigByte(&doorconfig::DoorConfigRecord::AnswerX,
                                63);  // the 18-place HANDLE field then ends in the last column
  records::ExitInfo.User.Handle.Set("H");
  door::DrawAnswers();
  // Looks at the left edge of rows 8 to 17, one row below the last answer too, since blanks or
  // text that wrapped from row 16 would land there.
  for (int k = 0; k < 10; ++k) EXPECT_EQ(Row(7 + k).substr(0, 10), std::string(10, ' ')) << "row " << 8 + k;
  EXPECT_EQ(Row(6).substr(62, 18), "DEMO CALLER       ");
  EXPECT_EQ(Row(7).substr(62, 18), "H                 ");
  EXPECT_EQ(Row(14).substr(62, 18), "04-01-70          ");
}

TEST_F(Door, ControlCodesInTheRecordNeverHangUp) {
  records::ExitInfo.User.Handle.Set("Neo\x0bX");         // Ctrl-K X: the hang-up macro
  records::ExitInfo.User.Location.Set("\x0b!LOCKOUT|");  // Ctrl-K !: show a file
  door::DrawAnswers();
  Sent();
  // The codes were met while drawing and had no effect: the line is still up, no file display is
  // running, and the mode for record text is off again afterwards.
  EXPECT_TRUE(terminal::CarrierPresent());
  EXPECT_FALSE(terminal::DisplayRunning);
  EXPECT_FALSE(terminal::UntrustedText);
}

// Every answer comes from the record, the date of birth included: a code in
// it never runs a program or hangs up, and a command code left open at its
// end is not completed by the trusted text that follows. The command would
// run ./x in the start-up directory, which leaves a mark.
TEST_F(Door, CodesInAnyAnswerRunNothingAndHangUpNothing) {
  // The command creates this file when it runs, so its absence is the proof that the code was not
  // carried out.
  const std::string mark = Dir + "/ran";
  WriteFile(Dir + "/x", "#!/bin/sh\ntouch '" + mark + "'\n");
  chmod((Dir + "/x").c_str(), 0755);
  session::SetStartupDir(Dir.c_str());
  // Embedded commands are switched on here. With them off the cases below would pass without
  // testing anything.
  records::SetConfigByte(records::ConfigOffset::EmbeddedCommand, 1);
  const std::string blanks = "                   \x1b[19D";
  // What AnswersAreDrawnInTheirOwnOrderWithBlanksBeforeEach sends, with the
  // location and the date of birth as shown.
  auto answers = [&](const std::string& location, const std::string& birth) {
    // Rebuilds the whole expected output around the two values that differ. A cut answer still
    // gets its blanks, and the answers after it keep their places.
    return "\x1b[1;37m\x1b[7;33H" + blanks + "DEMO CALLER" + "\x1b[8;33H" + blanks + "Demo" + "\x1b[9;33H" + blanks +
           "555-0100" + "\x1b[10;33H" + blanks + "555-0199" + "\x1b[11;33H" + blanks + location + "\x1b[12;33H" +
           blanks + "24" + "\x1b[15;33H" + blanks + birth +
           // From the column where the date began, one row down is the shorter move.
           (birth.empty() ? "\x1b[1B" : "\x1b[16;33H") + "Male   " + "\x1b[13;33H" + blanks + "Yess" + "\x1b[14;33H" +
           blanks + "Yess";
  };
  struct Case {
    const char* Name;
    const char* Location;
    const char* BirthDate;
    std::string Sent;
  };
  // The answer is shown up to the code and the code itself vanishes: a date of "04-01" and a lone
  // Ctrl-K shows as "04-01", and one that starts with a code shows as nothing.
  const Case cases[] = {
      {"a command in the date of birth", "Springfield", "\x18./x|", answers("Springfield", "")},
      {"the hang-up macro in the date of birth", "Springfield", "\x0bX", answers("Springfield", "")},
      {"a file code in the date of birth", "Springfield", "\x0b!x|", answers("Springfield", "")},
      {"a command open at the end of the date", "Springfield", "\x18./x ", answers("Springfield", "")},
      {"the hang-up lead at the end of the date", "Springfield", "04-01\x0b", answers("Springfield", "04-01")},
      // An open code ends with its answer: the blanks and answers after it are drawn.
      {"a command left open in the location", "Town\x18./x ", "04-01-70", answers("Town", "04-01-70")},
      {"a colour left open in the location", "Town\x0b[", "04-01-70", answers("Town", "04-01-70")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    records::ExitInfo.User.Location.Set(c.Location);
    records::ExitInfo.User.BirthDate.Set(c.BirthDate);
    ScreenReset();
    ScreenSetAttr(0x03);
    // The screen and both colours go back to the start for each case, as the expected output
    // begins with the change from 0x03.
    terminal::SetRemoteAttr(0x03);
    door::DrawAnswers();
    EXPECT_EQ(Printable(Sent()), Printable(c.Sent));
    // The trusted text after the answers holds the bar and the X.
    terminal::Write("|X");
    // Both characters arrive as plain text. The bar would have closed a command still open, and
    // the X would have completed a waiting Ctrl-K into the hang-up macro.
    EXPECT_EQ(Sent(), "|X");
    EXPECT_FALSE(terminal::UntrustedText);
    EXPECT_TRUE(terminal::CarrierPresent());
    EXPECT_FALSE(std::filesystem::exists(mark));
  }
  // The same command written by the door itself runs: the fixture can tell.
  terminal::Write("\x18./x|");
  EXPECT_TRUE(std::filesystem::exists(mark));
}

// ---- the menu ----

TEST_F(Door, TimeHotkeysMoveOffTheCursorKeysAndTheStatusTextsAreSet) {
  // SetUp has already run PrepareMenu, so the default handlers are put back first to give the
  // second call something to move.
  supervision::InstallDefaultHotkeys();
  terminal::HotkeyHandler up = terminal::HotkeyTable[0x48], down = terminal::HotkeyTable[0x50];
  // Without these checks two null handlers would compare equal below and the move would seem to
  // have worked.
  ASSERT_NE(up, nullptr);
  ASSERT_NE(down, nullptr);
  door::PrepareMenu();
  // 0x84 and 0x76 are the extended codes of Ctrl-PgUp and Ctrl-PgDn, the keys the second help line
  // names. The cursor codes 0x48 and 0x50 must be free, or the time would change whenever the
  // sysop moves in the menu.
  EXPECT_EQ(terminal::HotkeyTable[0x84], up);
  EXPECT_EQ(terminal::HotkeyTable[0x76], down);
  EXPECT_EQ(terminal::HotkeyTable[0x48], nullptr);
  EXPECT_EQ(terminal::HotkeyTable[0x50], nullptr);
  EXPECT_EQ(supervision::HelpLines[0].View(),
            "ALT: [C]hat [G]arbage [H]angup [L]ockOut [N]extOn [O]verride [Q]uit to BBS");
  EXPECT_EQ(supervision::HelpLines[1].View(),
            "     [S]ecurity  [^PgUp]-Inc Time  [^PgDn]-Dec Time  [F1]-[F8]=Extra Stats");
  for (const CountedString& credit : supervision::CreditLines) {
    EXPECT_FALSE(credit.Empty());
    // A line longer than 80 characters would not fit the screen's width.
    EXPECT_LE(credit.Length(), 80u);
  }
}

struct MenuCase {
  const char* Name;
  std::vector<std::string> Keys;  // one menu step each
  // True feeds the keys through the caller's line, false through the local script.
  bool Remote;
  // The selected item after the last key, counted from 1.
  int Item;
};

// Each case starts at item 1. Three cursor downs and one up from the caller give 2, 3, 4 and then
// 3. Lower-case p and h after a NUL count as P and H, the codes of down and up. A plain "P" has
// the same byte as the down key's second one but no NUL before it, so it moves nothing.
const MenuCase MenuCases[] = {
    {"down from 1 selects 2", {Down}, false, 2},
    {"up on 1 wraps to 10", {Up}, false, 10},
    {"down on 10 wraps to 1", {Up, Down}, false, 1},
    {"ten downs come back to 1", std::vector<std::string>(10, Down), false, 1},
    {"Ctrl-F1 is down", {"\0^"s}, false, 2},
    {"Ctrl-F2 is up", {"\0_"s}, false, 10},
    {"the caller's NUL p folds to down", {"\0p"s}, true, 2},
    {"the caller's NUL h folds to up", {"\0h"s}, true, 10},
    {"left, right, home, end and printables do nothing", {Left, Right, Home, End, "a", "P", " ", "~"}, false, 1},
    {"other extended keys do nothing", {"\0M"s, "\0S"s, "\0Q"s}, false, 1},
    {"the caller's ESC [ B is down", {"\x1b[B"}, true, 2},
    {"the caller's ESC [ A is up", {"\x1b[A"}, true, 10},
    {"the caller's cursor keys in a row", {"\x1b[B", "\x1b[B", "\x1b[B", "\x1b[A"}, true, 3},
};

TEST_F(Door, CursorKeysMoveTheSelectionWithWraps) {
  for (const MenuCase& c : MenuCases) {
    SCOPED_TRACE(c.Name);
    // Puts the selection back to item 1, from which the expected items are counted.
    door::ResetMenu();
    for (const std::string& key : c.Keys) {
      if (c.Remote) LineFeedReceived(key);
      else LocalScript = key;
      // A step that moves or ignores a key returns false; EnterEditsTheSelectedItemAndKeepsIt
      // shows the true of an edit.
      EXPECT_FALSE(door::ProfileMenuStep()) << c.Name;
    }
    EXPECT_EQ(door::MenuCurrentItem(), c.Item) << c.Name;
    // An extended key must be taken whole: a second byte left behind would be read as a key of its
    // own in the next step.
    EXPECT_TRUE(LocalScript.empty()) << c.Name;
    Sent();
  }
}

TEST_F(Door, FirstHighlightDrawsOnlyItemOne) {
  door::DrawLabels();
  Sent();
  // The key has no meaning in the menu. It is there so that the step can draw the highlight and
  // return instead of waiting.
  LocalScript = "x";
  door::ProfileMenuStep();
  // From 0x0B to 0x1F the bright bit stays, so white and the blue background are the two codes
  // sent.
  EXPECT_EQ(Printable(Sent()), Printable("\x1b[7;11H\x1b[37m\x1b[44m"s + Labels[0]));
  EXPECT_EQ(Attrs(6).substr(10, 19), std::string(19, '\x1f'));
  EXPECT_EQ(Attrs(7).substr(10, 19), std::string(19, '\x0b'));
  // An ignored key redraws the same label where it stands, with no colour change.
  LocalScript = "x";
  door::ProfileMenuStep();
  // The label ended in column 30, and 19 columns back is column 11 again, which is shorter to send
  // than a full position.
  EXPECT_EQ(Printable(Sent()), Printable("\x1b[19D"s + Labels[0]));
}

TEST_F(Door, CursorDownRedrawSendsOnlyTheTwoLabels) {
  door::DrawLabels();
  LineFeedReceived("\x1b[B");
  door::ProfileMenuStep();  // item 1 highlighted, then the caller's cursor down
  Sent();
  // The move was taken in the step before, but the labels change at the start of this one, so a
  // further key is needed to see the redraw.
  LineFeedReceived("x");
  door::ProfileMenuStep();
  // The old label goes back to the plain colours first and the new one is highlighted after it,
  // which leaves the cursor behind the selected label: 11 + 19 = 30 on row 8.
  EXPECT_EQ(Printable(Sent()),
            Printable("\x1b[36m\x1b[40m\x1b[19D"s + Labels[0] + "\x1b[8;11H\x1b[37m\x1b[44m" + Labels[1]));
  EXPECT_EQ(Attrs(6).substr(10, 19), std::string(19, '\x0b'));
  EXPECT_EQ(Attrs(7).substr(10, 19), std::string(19, '\x1f'));
  EXPECT_EQ(terminal::CursorColumn(), 30);
  EXPECT_EQ(terminal::CursorRow(), 8);
}

TEST_F(Door, EnterEditsTheSelectedItemAndKeepsIt) {
  LocalScript = Down + Down + Down + Down + Down + Down;
  // One step for each cursor down, from item 1 to item 7. The Enter is scripted afterwards so that
  // its return value can be checked alone.
  for (int i = 0; i < 6; ++i) door::ProfileMenuStep();
  ASSERT_EQ(door::MenuCurrentItem(), 7);
  LocalScript = "\r";
  EXPECT_TRUE(door::ProfileMenuStep());
  // Item 7 flips bit 0x02, so the fixture's 0x42 becomes 0x40 and the full-screen editor bit
  // stays.
  EXPECT_EQ(records::ExitInfo.User.Attribute, 0x40);
  EXPECT_EQ(door::MenuCurrentItem(), 7);
  EXPECT_EQ(FileBytes(), RecordBytes());
}

// ---- field edits ----

struct EditCase {
  const char* Name;
  int Item;
  std::string Keys;
  bool Remote;
  std::size_t Offset;  // of the field in the record
  std::string Field;   // the field's bytes afterwards (length byte first for texts)
};

// The offsets are written out as numbers and not taken from the record type, so a shifted field in
// the type makes the cases fail. 241 is where the name lies, and the second numbers count from
// there.
const std::size_t NameAt = 241, HandleAt = 241 + 266, DataAt = 241 + 387, VoiceAt = 241 + 403, LocationAt = 241 + 36,
                  LengthAt = 241 + 482, BirthAt = 241 + 896;

// Texts start with their length byte. Some literals are split because a hex escape takes all the
// hex digits that follow: "\x03Ann" would read the A as part of the number. The screen length is
// two bytes, low byte first: 999 is 0x03E7 and is stored as E7 03, while "1234" is cut to 123,
// which is 7B 00. Its zero bytes need the s suffix to stay in the string.
const EditCase EditCases[] = {
    {"handle", 2, "Neo\r", false, HandleAt, "\x03Neo"},
    {"real name keeps its blank", 1, "Jo Bloggs\r", false, NameAt, "\x09Jo Bloggs"},
    {"real name ends on cursor down", 1, "Ann" + Down, false, NameAt,
     "\x03"
     "Ann"},
    {"real name ends on the caller's cursor up", 1, "Bo\x1b[A", true, NameAt,
     "\x02"
     "Bo"},
    {"real name ends on a typed Ctrl-B", 1, "Cy\x02", false, NameAt,
     "\x02"
     "Cy"},
    {"real name is cut to 18 typed", 1, "ABCDEFGHIJKLMNOPQRSTUV\r", false, NameAt,
     "\x12"
     "ABCDEFGHIJKLMNOPQR"},
    {"cursor down does nothing in the handle", 2, "Ab" + Down + "c\r", false, HandleAt,
     "\x03"
     "Abc"},
    {"blank refused in the location", 5, "Two Words\r", false, LocationAt, "\x08TwoWords"},
    {"backquote and ESC refused", 2,
     "a`b\x1b"
     "c\r",
     false, HandleAt,
     "\x03"
     "abc"},
    {"a control key is refused", 2,
     "d\x01"
     "e\r",
     false, HandleAt,
     "\x02"
     "de"},
    {"data phone of 18 keeps 15", 3, "123456789012345678\r", false, DataAt,
     "\x0f"
     "123456789012345"},
    {"voice phone of 16 keeps 15", 4, "1234567890123456\r", false, VoiceAt,
     "\x0f"
     "123456789012345"},
    {"location of 18 keeps 18", 5, "ABCDEFGHIJKLMNOPQR\r", false, LocationAt,
     "\x12"
     "ABCDEFGHIJKLMNOPQR"},
    {"accented letters up to 165 are taken", 2, "\x80\xa5\r", false, HandleAt, "\x02\x80\xa5"},
    {"166 and above are refused", 2, "\xa6z\xff\r", false, HandleAt, "\x01z"},
    {"screen length 25", 6, "25\r", false, LengthAt, "\x19\x00"s},
    {"screen length -1 is 65535", 6, "-1\r", false, LengthAt, "\xff\xff"},
    {"screen length 999", 6, "999\r", false, LengthAt, "\xe7\x03"},
    {"screen length of letters is 0", 6, "abc\r", false, LengthAt, "\x00\x00"s},
    {"screen length takes 3 characters", 6, "1234\r", false, LengthAt, "\x7b\x00"s},
    {"screen length --5 is 0", 6, "--5\r", false, LengthAt, "\x00\x00"s},
    {"birth date digits and dashes", 9, "12-31-99\r", false, BirthAt,
     "\x08"
     "12-31-99"},
    {"birth date refuses letters and slashes", 9, "ab1/2\r", false, BirthAt,
     "\x02"
     "12"},
    {"birth date takes 8 characters, no check of the form", 9, "999999999\r", false, BirthAt,
     "\x08"
     "99999999"},
    {"a typed backspace corrects", 2, "Nox\bt\r", false, HandleAt,
     "\x03"
     "Not"},
};

TEST_F(Door, TypedFieldsAreStoredCutAndWrittenAtOnce) {
  // Each case on a fresh fixture: the first on the one made for the test.
  for (const EditCase& c : EditCases) {
    SCOPED_TRACE(c.Name);
    // Taken before the edit, when the file and the record still agree, as the base for the
    // expected bytes.
    std::string before = FileBytes();
    if (c.Remote) LineFeedReceived(c.Keys);
    else LocalScript = c.Keys;
    door::EditItem(static_cast<std::uint8_t>(c.Item));
    std::string record = RecordBytes();
    EXPECT_EQ(Printable(record.substr(c.Offset, c.Field.size())), Printable(c.Field)) << c.Name;
    // Nothing but the field changed, and the file holds the record, same length.
    std::string expected = before;
    // Replaces the new length byte and characters and no more, so the rest of an older, longer
    // text must remain: "Demo" overwritten by "z" leaves 01 'z' 'e' 'm' 'o'.
    expected.replace(c.Offset, c.Field.size(), c.Field);
    EXPECT_EQ(record, expected) << c.Name;
    EXPECT_EQ(FileBytes(), record) << c.Name;
    // The last case also ends with SetUp, which leaves a live fixture for the TearDown that the
    // test framework runs itself.
    TearDown();
    SetUp();
  }
}

TEST_F(Door, TheInputFieldIsDrawnInTheAnswerColoursWithDots) {
  LocalScript = "Neo\r";
  door::EditItem(2);
  // 18 dots show how much the field takes, then the cursor goes back 18 columns and the typed
  // letters replace the dots one by one.
  EXPECT_EQ(Printable(Sent()), Printable("\x1b[8;33H\x1b[1;33m\x1b[44m..................\x1b[18DNeo"s));
  EXPECT_EQ(Row(7).substr(32, 18), "Neo...............");
  // Typing colours 14 on 1 make 0x1E.
  EXPECT_EQ(Attrs(7).substr(32, 18), std::string(18, '\x1e'));
  // The menu's redraw puts the stored value back in the answer colours.
  door::DrawAnswers();
  // The 19 blanks of the answer are one more than the dots, so none of them is left beside the
  // stored value.
  EXPECT_EQ(Row(7).substr(32, 19), "Neo                ");
  EXPECT_EQ(Attrs(7).substr(32, 19), std::string(19, '\x0f'));
}

TEST_F(Door, EnterOnAnEmptyFieldWritesNothing) {
  // The file differs from the record in memory, so a write would show.
  std::string marked = RecordBytes();
  // Any byte will do that the edits leave alone. A write of the record would put the old value
  // back here.
  marked[2000] = '\x5a';
  WriteFile(std::string(session::ExitInfoPath.View()), marked + "TAIL");
  // The items that take typed input. 7, 8 and 10 are left out because they change without any key.
  for (int item : {1, 2, 3, 4, 5, 6, 9}) {
    std::string before = RecordBytes();
    LocalScript = "\r";
    door::EditItem(static_cast<std::uint8_t>(item));
    EXPECT_EQ(RecordBytes(), before) << item;
    EXPECT_EQ(FileBytes(), marked + "TAIL") << item;
  }
}

TEST_F(Door, TheWriteKeepsAnyTailOfTheFile) {
  WriteFile(std::string(session::ExitInfoPath.View()), RecordBytes() + "second record");
  LocalScript = "Neo\r";
  door::EditItem(2);
  // The record is written over the start of the file without truncating it, so what follows the
  // first record keeps its place and its bytes.
  EXPECT_EQ(FileBytes(), RecordBytes() + "second record");
}

TEST_F(Door, NotAvailableWhenTheRealNameIsLocked) {
  // Zero is the locked setting; AnyNonZeroRealNameSwitchAllowsTheEdit covers the others.
  doorconfig::SetDoorConfigByte(&doorconfig::DoorConfigRecord::RealNameAllowed, 0);
  std::string before = FileBytes();
  std::uint32_t start = testclock::Ticks;
  LocalScript = "New Name\r";
  door::EditItem(1);
  // The notice stands where the answer was, in the typing colours and without the dots, as no
  // field is opened.
  EXPECT_EQ(Printable(Sent()), Printable("\x1b[7;33H\x1b[1;33m\x1b[44mNot Available "s));
  // The notice stays for at least 18 ticks of the test clock; two more are allowed for the steps
  // around the wait.
  EXPECT_GE(testclock::Ticks - start, 18u);
  EXPECT_LE(testclock::Ticks - start, 20u);
  EXPECT_EQ(RecordBytes(), before);
  EXPECT_EQ(FileBytes(), before);
  // No input was taken: the keys wait in the buffer (or still at the keyboard).
  EXPECT_EQ(std::string(terminal::LocalKeys.View()) + LocalScript, "New Name\r");
  door::DrawAnswers();
  // The notice is gone after the redraw, since the blanks of the answer are wide enough to cover
  // it.
  EXPECT_EQ(Row(6).substr(32, 19), "DEMO CALLER        ");
}

TEST_F(Door, AnyNonZeroRealNameSwitchAllowsTheEdit) {
  // 2 shows that the switch is tested against zero and not for the value 1.
  doorconfig::SetDoorConfigByte(&doorconfig::DoorConfigRecord::RealNameAllowed, 2);
  LocalScript = "Zed\r";
  door::EditItem(1);
  EXPECT_EQ(records::ExitInfo.User.Name.Get(), "Zed");
  EXPECT_EQ(FileBytes(), RecordBytes());
}

struct ToggleCase {
  const char* Name;
  int Item;
  std::uint8_t Attribute, Sex;
  // What the edit should leave. Both values are checked in each case, so a toggle that touches the
  // other field is caught.
  std::uint8_t WantAttribute, WantSex;
};

// Items 7 and 8 flip one bit and keep the rest: 0xFF without 0x02 is 0xFD, and 0xC3 without 0x40
// is 0x83. Item 10 swaps 1 and 2 and turns any other value into 0.
const ToggleCase ToggleCases[] = {
    {"clear screen on", 7, 0x00, 1, 0x02, 1},        {"clear screen off, other bits kept", 7, 0xFF, 1, 0xFD, 1},
    {"full-screen editor on", 8, 0x02, 1, 0x42, 1},  {"full-screen editor off", 8, 0xC3, 1, 0x83, 1},
    {"male becomes female", 10, 0x42, 1, 0x42, 2},   {"female becomes male", 10, 0x42, 2, 0x42, 1},
    {"unknown stays unknown", 10, 0x42, 0, 0x42, 0}, {"any other value becomes unknown", 10, 0x42, 7, 0x42, 0},
};

TEST_F(Door, TogglesChangeWithoutInputAndAreWrittenAtOnce) {
  for (const ToggleCase& c : ToggleCases) {
    records::ExitInfo.User.Attribute = c.Attribute;
    records::ExitInfo.User.Sex = c.Sex;
    // The record was changed in memory, so the file is brought level first; the comparison after
    // the edit then covers the whole record.
    WriteFile(std::string(session::ExitInfoPath.View()), RecordBytes());
    door::EditItem(static_cast<std::uint8_t>(c.Item));
    EXPECT_EQ(records::ExitInfo.User.Attribute, c.WantAttribute) << c.Name;
    EXPECT_EQ(records::ExitInfo.User.Sex, c.WantSex) << c.Name;
    EXPECT_EQ(FileBytes(), RecordBytes()) << c.Name;
    // A toggle draws nothing itself. The new answer appears when the answers are drawn again.
    EXPECT_EQ(Sent(), "") << c.Name;
  }
}

TEST_F(Door, TogglingTwiceRestoresTheRecordExactly) {
  for (std::uint8_t attribute : {0x00, 0x42, 0xA5, 0xFF}) {
    records::ExitInfo.User.Attribute = attribute;
    // The sex must be 1 or 2 here: a value such as 7 becomes 0 on the first toggle and could not
    // come back.
    records::ExitInfo.User.Sex = 2;
    WriteFile(std::string(session::ExitInfoPath.View()), RecordBytes());
    const std::string original = RecordBytes();
    for (int item : {7, 8, 10}) {
      door::EditItem(static_cast<std::uint8_t>(item));
      // Without this a toggle that did nothing would pass the check after the second one.
      EXPECT_NE(FileBytes(), original) << item;
      door::EditItem(static_cast<std::uint8_t>(item));
      EXPECT_EQ(FileBytes(), original) << item;
      EXPECT_EQ(FileBytes().size(), records::ExitInfoSize);
    }
  }
}

TEST_F(Door, ManyEditsLeaveNoOpenFiles) {
  // Each edit opens and closes EXITINFO.BBS: a leak would run out of descriptors.
  for (int i = 0; i < 3000; ++i) {
    door::EditItem(7);
    // Enter on an empty field stores nothing, yet the edit still opens the file, so this covers
    // the way out without a write.
    LocalScript = "\r";
    door::EditItem(2);
  }
  EXPECT_EQ(FileBytes(), RecordBytes());
}

// ---- ends ----

void ReportSent() { std::fprintf(stderr, "Sent=[%s] Ticks=%u\n", Printable(Sent()).c_str(), testclock::Ticks); }

TEST_F(Door, ExitBannerClearsShowsDarkGreyTextWaitsAndEndsWithZero) {
  Sent();
  // A round start value makes the length of the wait readable in the ticks the report prints.
  testclock::Ticks = 100000;
  // EXPECT_EXIT runs the banner in a child process and matches what it prints to standard error.
  // The exit procedure is the last chance there to report what the caller was sent.
  SetExitProc(ReportSent);
  // Clear (with the colon the caller's terminal takes back), dark grey, two lines.
  EXPECT_EXIT(door::ExitBanner(), ::testing::ExitedWithCode(0),
              "Sent=\\[:<08> <08><1B>\\[0;36m<1B>\\[2J<1B>\\[H<1B>\\[1;30mKESTRA 1\\.0 [^<]+<0D><0A>[^<]+<0D><0A>\\] "
              "Ticks=1000(18|19|20)\n");
  // The child's exit does not touch this process, so the procedure is still set here and would
  // otherwise stay for later tests.
  SetExitProc(nullptr);
}

TEST_F(Door, EscInTheMenuEndsThroughTheBanner) {
  SetExitProc(ReportSent);
  // A lone ESC with no "[" after it, unlike the cursor keys, counts as the key itself and leaves
  // the program.
  LineFeedReceived("\x1b");
  EXPECT_EXIT(door::ProfileMenuStep(), ::testing::ExitedWithCode(0), "Sent=.*KESTRA 1\\.0 ");
  SetExitProc(nullptr);
}

TEST_F(Door, AMissingExitInfoEndsWithTheSystemErrorBeforeTheField) {
  // The directory itself is missing, which gives exit code 3 (path not found). The missing file in
  // an existing directory further down gives 2 (file not found).
  session::SetExitInfoPath(Dir + "/GONE/EXITINFO.BBS");
  SetExitProc(ReportSent);
  for (int item : {2, 7}) {
    LocalScript = "x\r";
    // Nothing may have been sent: the file is opened before the field is drawn, so the caller
    // never types into an edit that cannot be stored.
    EXPECT_EXIT(door::EditItem(static_cast<std::uint8_t>(item)), ::testing::ExitedWithCode(3), "Sent=\\[\\]") << item;
  }
  session::SetExitInfoPath(Dir + "/NONE.BBS");
  EXPECT_EXIT(door::EditItem(10), ::testing::ExitedWithCode(2), "Sent=\\[\\]");
  SetExitProc(nullptr);
}

// ---- configurations far off the screen ----

TEST_F(Door, PositionsOffTheScreenAndWildColoursAreLimited) {
  // Positions of 0 and 255 lie outside the screen on either side, and 80,25 is its last cell,
  // where a label has no room. The colours go beyond the 16 foreground and 8 background values of
  // an attribute.
  const doorconfig::DoorConfigRecord wild[] = {
      {0, 0, 0, 0, 200, 200, 255, 255, 16, 8, 99, 250, 1},
      {255, 255, 255, 255, 15, 1, 11, 0, 14, 1, 15, 0, 1},
      {80, 25, 70, 20, 31, 15, 0, 0, 0, 0, 255, 255, 1},
  };
  // Page 10 shows no status line and leaves 25 rows. Page 1 shows it and leaves 23.
  for (int page : {10, 1}) {
    for (const doorconfig::DoorConfigRecord& cfg : wild) {
      ScreenReset();
      records::ExitInfo.StatusLinePage = static_cast<std::uint8_t>(page);
      doorconfig::SetDoorConfig(cfg);
      door::ResetMenu();
      door::DrawLabels();
      door::DrawAnswers();
      // From item 1 the keys lead to 2, back to 1 and round to 10, where Enter edits. The four
      // steps below take one key each.
      LocalScript = Down + Up + Up + "\r";
      door::ProfileMenuStep();
      door::ProfileMenuStep();
      door::ProfileMenuStep();
      door::ProfileMenuStep();  // Enter on item 10: a toggle
      LocalScript = "abc\r";
      door::EditItem(2);
      // A position off the screen affects the drawing alone; the typed text is stored as usual.
      EXPECT_EQ(records::ExitInfo.User.Handle.Get(), "abc");
      EXPECT_GE(terminal::CursorColumn(), 1);
      EXPECT_LE(terminal::CursorColumn(), 80);
      EXPECT_GE(terminal::CursorRow(), 1);
      // The cursor must stay in the caller's window, above the rows of the status line when there
      // is one.
      EXPECT_LE(terminal::CursorRow(), page == 10 ? 25 : 23);
      Sent();
    }
  }
}

}  // namespace
