/*
 * Draws the sysop's status-line pages on the screen and compares text, colours, window and cursor
 * with expected values. FixedRecord starts a local session and fills the global caller and system
 * records; a test then changes what it needs, asks for a page with ShowStatusPage and reads the
 * rows back through the fixture. Requests 1 to 10 draw when the page changes, and 11 to 20 stand
 * for the same pages but redraw even the one on show. Several tests plant a probe character in a
 * cell and see whether it survives. Each FixedRecord is paired with a Stop.
 */
#include <gtest/gtest.h>

#include <stdlib.h>

#include <cstdio>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "runtime/session/language.h"
#include "supervision/fixture.h"
#include "support/scratchdir.h"

namespace {

using namespace supervision_test;

// A line of the status row from texts placed at 1-based columns.
std::string Line(std::initializer_list<std::pair<int, std::string>> parts) {
  std::string s;
  for (const auto& [column, text] : parts) {
    // A text belongs at index column - 1, so column 59 first pads the row to 58 characters. A text
    // whose column has already been passed is simply appended, so the parts must come in rising
    // order without overlapping. Columns start at 1, which keeps the subtraction from going below
    // zero.
    if (s.size() < static_cast<std::size_t>(column - 1)) s.append(column - 1 - s.size(), ' ');
    s += text;
  }
  return Padded(s);
}

std::string TempDir() {
  static testsupport::ScratchDir dir("kestra-status");
  return dir.Path;
}

// Replaces the whole file; binary mode keeps the CR LF as given. The digit decides the mark on
// page 1: 2 gives [PAGE OFF] and 3 gives [PAGE ON].
void WritePageStat(const char* text) {
  std::FILE* f = std::fopen((TempDir() + "/PAGESTAT.RA").c_str(), "wb");
  std::fputs(text, f);
  std::fclose(f);
}

// The record begins with a length byte and the characters of the name, so "English" is stored as 7
// and seven letters. Everything behind the name is carried over from the record in force. The name
// and its length byte must fit in the record.
void SetLanguageName(std::string_view name) {
  std::uint8_t record[session::LanguageRecordSize];
  std::memcpy(record, session::LanguageRecord, sizeof record);
  record[0] = static_cast<std::uint8_t>(name.size());
  std::memcpy(record + 1, name.data(), name.size());
  session::SetLanguageRecord(record);
}

// The fixed record every page is drawn from.
void FixedRecord() {
  StartLocal();
  records::SetSystemDir(CountedString(TempDir() + "/"));
  // The file outlives a case, so this puts the setting back after the case that turns paging on.
  WritePageStat("2\r\n");  // paging off
  records::UserRecord& u = records::ExitInfo.User;
  u.Name.Set("Joe Caller");
  u.Location.Set("Springfield, IL");
  u.Handle.Set("JC");
  u.Comment.Set("  nice guy  ");
  u.VoicePhone.Set("555-1234");
  u.DataPhone.Set("555-9876");
  u.LastTime.Set("21:30");
  // Dates are stored as month-day-year: 03-05-95 appears on page 2 as 05-Mar-95.
  u.LastDate.Set("03-05-95");
  u.FirstDate.Set("01-15-94");
  u.BirthDate.Set("03-07-70");
  // Bit 0 is the first mark of a group and bit 7 the last: 0x01 in the first byte shows as
  // (A):X------- and 0x80 in the fourth as (D):-------X.
  u.Flags[0] = 0x01;
  u.Flags[3] = 0x80;
  u.Credit = 250;
  u.MsgsPosted = 77;
  u.Security = 100;
  u.HighMsgRead = 1500;
  u.NumberOfCalls = 42;
  u.Uploads = 12;
  u.Downloads = 56;
  u.UploadK = 1200;
  u.DownloadK = 3400;
  u.Group = 3;
  records::ExitInfo.BaudRate = 14400;
  records::ExitInfo.TotalCalls = 12345;
  records::ExitInfo.LastCaller.Set("Ann Other");
  records::ExitInfo.TimeRemaining = 45;
  records::ExitInfo.ErrorFree = 1;
  records::ExitInfo.EmsiInfo[3].Set("+1-555-0100");
  records::ExitInfo.EmsiInfo[4].Set("Joe's BBS Springfield");
  // The line starts hidden, so a plain request for page 1 counts as a change and draws.
  records::ExitInfo.StatusLinePage = 10;
  std::string modem = "/ARQ";
  records::SetModemField(records::ModemOffset::ErrorFreeText, modem, CountedString::MaxLength);
  terminal::SetTerminalModes(true, true);
  SetLanguageName("English");
  // Page 6 centres this text: four characters leave 76 blanks, 38 on each side, so it begins in
  // column 39.
  supervision::SetCreditLines("ABCD", "");
}

// Change runs after FixedRecord and before the drawing, so a case states only how it differs from
// the fixed record. Page is the plain page number; the test adds the 10 that forces a redraw.
struct PageCase {
  const char* Name;
  std::function<void()> Change;
  std::uint8_t Page;
  std::string Line1, Line2;
};

const std::string Summary1 =
    Line({{1, "Joe Caller of Springfield, IL at 14400/ARQ bps"}, {59, "[PAGE OFF]"}, {70, "[Line: 1]"}});
const std::string Summary2 =
    Line({{1, "Security: 100   Time: 45 mins "}, {44, "[ANSI]"}, {51, "[AVT]"}, {70, "[F9]=Help"}});

// Other tests pick entries by position, [8] for the telephone page and [10] for the transfers
// page, so a case inserted before them shifts those indices.
const std::vector<PageCase>& PageCases() {
  static const std::vector<PageCase> cases = {
      {"call summary", [] {}, 1, Summary1, Summary2},
      {"modem text without its slash",
       [] { records::SetModemField(records::ModemOffset::ErrorFreeText, "ARQ", CountedString::MaxLength); }, 1,
       Summary1, Summary2},
      {"no error correction", [] { records::ExitInfo.ErrorFree = 0; }, 1,
       Line({{1, "Joe Caller of Springfield, IL at 14400 bps"}, {59, "[PAGE OFF]"}, {70, "[Line: 1]"}}), Summary2},
      {"long name and location are cut",
       [] {
         // The 35 letters, " of " and 18 letters of the location fill 57 columns, which leaves
         // column 58 blank before [PAGE OFF]. The rest of the location and the speed are dropped.
         records::ExitInfo.User.Name.Set(std::string(35, 'N'));
         records::ExitInfo.User.Location.Set(std::string(25, 'L'));
       },
       1, Line({{1, std::string(35, 'N') + " of " + std::string(18, 'L')}, {59, "[PAGE OFF]"}, {70, "[Line: 1]"}}),
       Summary2},
      {"EMSI mark on a long line",
       [] {
         // The [EMSI] mark at column 52 leaves less room: 35 + 4 + 11 = 50 columns, so the
         // location stops after "Springfield".
         records::ExitInfo.User.Name.Set(std::string(35, 'N'));
         records::ExitInfo.EmsiSession = 1;
       },
       1, Line({{1, std::string(35, 'N') + " of Springfield"}, {52, "[EMSI]"}, {59, "[PAGE OFF]"}, {70, "[Line: 1]"}}),
       Summary2},
      {"node 12, paging on",
       [] {
         records::SetNodeNumber(12);
         WritePageStat("3\r\n");
       },
       1, Line({{1, "Joe Caller of Springfield, IL at 14400/ARQ bps"}, {59, "[PAGE ON]"}, {70, "[Line:12]"}}),
       Summary2},
      {"RIP wins over ANSI and AVATAR, sysop next",
       [] {
         // FixedRecord has switched both ANSI and AVATAR on, yet only [RIP] may appear.
         records::ExitInfo.RipGraphics = 1;
         records::ExitInfo.SysopNext = 1;
       },
       1, Summary1, Line({{1, "Security: 100   Time: 45 mins "}, {39, "[SN]"}, {44, "[RIP]"}, {70, "[F9]=Help"}})},
      {"plain terminal", [] { terminal::SetTerminalModes(false, false); }, 1, Summary1,
       Line({{1, "Security: 100   Time: 45 mins "}, {70, "[F9]=Help"}})},
      {"telephone and history", [] {}, 2,
       Line({{1, "Voice#: 555-1234"}, {23, "Last Call    : 21:30 on 05-Mar-95  First Call : 15-Jan-94"}}),
       Line({{1, "Data #: 555-9876"}, {23, "Times Called : 42"}, {48, "Age : 25"}, {59, "Birthdate : 07-Mar-70"}})},
      {"invalid dates",
       [] {
         // There is no month 13, and an empty birth date is just as invalid and gives age 0.
         // "Invalid" is padded to nine characters, the width of 05-Mar-95, so the text after it
         // keeps its column.
         records::ExitInfo.User.LastDate.Set("13-05-95");
         records::ExitInfo.User.BirthDate.Set("");
       },
       2, Line({{1, "Voice#: 555-1234"}, {23, "Last Call    : 21:30 on Invalid    First Call : 15-Jan-94"}}),
       Line({{1, "Data #: 555-9876"}, {23, "Times Called : 42"}, {48, "Age : 0"}, {59, "Birthdate : Invalid  "}})},
      {"transfers and flags A1, D8", [] {}, 3,
       Line({{1, "UpLoads: 1200k, 12 files"}, {33, "Downloads: 3400k, 56 files"}}),
       Line({{1, "Flags: (A):X-------  (B):--------  (C):--------  (D):-------X"}})},
      {"system, no event", [] {}, 4,
       Line({{1, "Last Caller: Ann Other    Total System Calls : 12345"}, {68, "[Time:09:05]"}}),
       Line({{1, "Next Event: none, errlvl: 0, Com: nice guy"}})},
      {"system, event pending, no comment",
       [] {
         records::ExitInfo.EventStatus = 1;
         records::ExitInfo.EventTime.Set("23:00");
         records::ExitInfo.EventErrorLevel = 100;
         // A comment made of blanks counts as none, so the "Com:" label goes as well.
         records::ExitInfo.User.Comment.Set("   ");
       },
       4, Line({{1, "Last Caller: Ann Other    Total System Calls : 12345"}, {68, "[Time:09:05]"}}),
       Line({{1, "Next Event: 23:00, errlvl: 100"}})},
      {"messages", [] {}, 5,
       Line({{1, "Msgs posted    : 77"}, {30, "Highread : 1500"}, {59, "English"}, {68, "Group : 3"}}),
       Line({{1, "Netmail credit : 250"}, {30, "Handle   : JC"}})},
      {"credit lines centred", [] {}, 6, Line({{39, "ABCD"}}), Padded("")},
      {"EMSI details", [] { records::ExitInfo.EmsiSession = 1; }, 7, Line({{1, "EMSI       : Joe's BBS "}}),
       Line({{1, "EMSI info  : Springfield"}, {69, "+1-555-0100"}})},
      {"no EMSI session", [] {}, 7, Line({{1, "EMSI       : no EMSI session"}}), Padded("")},
      {"blank page", [] {}, 8, Padded(""), Padded("")},
      {"help", [] {}, 9, Padded("ALT: [C]hat [E]dit [J]Dos shell [H]angup [L]ockOut [N]extOn [Q]uit to BBS"),
       Padded("     [S]ecurity [O]verride Paging  \x18-Inc Time \x19-Dec Time  [F1]-[F7]=Extra Stats")},
  };
  return cases;
}

TEST(StatusPages, GoldenRowsFromAFixedRecord) {
  for (const PageCase& c : PageCases()) {
    FixedRecord();
    c.Change();
    // This colour differs from the 0x70 of the status rows, so the CurrentAttr check proves that
    // drawing gives the program its colour back.
    ScreenSetAttr(0x1E);
    supervision::ShowStatusPage(static_cast<std::uint8_t>(c.Page + 10));
    EXPECT_EQ(Row(23), c.Line1) << c.Name;
    EXPECT_EQ(Row(24), c.Line2) << c.Name;
    EXPECT_EQ(Attrs(23), std::string(80, '\x70')) << c.Name;
    EXPECT_EQ(Attrs(24), std::string(80, '\x70')) << c.Name;
    EXPECT_EQ(CurrentAttr, 0x1E) << c.Name;
    EXPECT_EQ(records::ExitInfo.StatusLinePage, c.Page) << c.Name;
    Stop();
  }
}

TEST(StatusPages, ConfiguredColoursAndTheBlinkingChatMark) {
  FixedRecord();
  records::SetConfigByte(records::ConfigOffset::StatusFore, 15);
  records::SetConfigByte(records::ConfigOffset::StatusBack, 1);
  records::SetConfigByte(records::ConfigOffset::ChatFlagFore, 14);
  records::SetConfigByte(records::ConfigOffset::ChatFlagBack, 4);
  records::ExitInfo.WantsChat = 1;
  supervision::ShowStatusPage(1);
  EXPECT_EQ(Row(24).substr(56, 12), "[WANTS CHAT]");
  // Foreground 15 on background 1 is 0x1F. The chat mark's 14 on 4 is 0x4E, and the blink bit 0x80
  // makes it 0xCE. The mark covers 12 cells from index 56, and 56 + 12 + 12 fills the 80 columns.
  EXPECT_EQ(Attrs(24), std::string(56, '\x1F') + std::string(12, '\xCE') + std::string(12, '\x1F'));
  EXPECT_EQ(Attrs(23), std::string(80, '\x1F'));
  Stop();
}

TEST(StatusPages, PageTenBlanksTheRowsAndGivesBackTheWindow) {
  FixedRecord();
  supervision::ShowStatusPage(1);
  // The window counts rows from 1 but Row counts from 0. With the line shown the program keeps
  // rows 1 to 23, and the status line has Row(23) and Row(24).
  EXPECT_EQ(ScreenWindow().Bottom, 23);
  ScreenSetAttr(0x4F);
  supervision::ShowStatusPage(10);
  EXPECT_EQ(Row(23), Padded(""));
  EXPECT_EQ(Attrs(23), std::string(80, '\x07'));
  EXPECT_EQ(Attrs(24), std::string(80, '\x07'));
  EXPECT_EQ(ScreenWindow().Bottom, 25);
  EXPECT_EQ(ScreenWindow().Top, 1);
  EXPECT_EQ(CurrentAttr, 0x4F);
  // Hidden already: a forced page 10 writes nothing on the rows.
  ScreenPutCell(0, 23, 'x', 0x07);
  supervision::ShowStatusPage(20);
  EXPECT_EQ(ScreenCharAt(0, 23), 'x');
  Stop();
}

TEST(StatusPages, WhichRequestsDraw) {
  FixedRecord();
  supervision::ShowStatusPage(1);
  struct Case {
    std::uint8_t Request;
    bool Draws;
    std::uint8_t PageAfter;
  };
  // The order matters, as each request meets the page left by the one before: 3 draws after page
  // 1, a second 3 does not, and 13 draws page 3 again. The values 0, 21 and 255 name no page and
  // change nothing.
  const Case cases[] = {{1, false, 1}, {0, false, 1}, {21, false, 1}, {255, false, 1}, {11, true, 1},
                        {3, true, 3},  {3, false, 3}, {13, true, 3},  {1, true, 1}};
  for (const Case& c : cases) {
    // The last cell of the bottom row is blank on pages 1 and 3, so a drawing wipes the probe.
    ScreenPutCell(79, 24, 'x', 0x07);
    supervision::ShowStatusPage(c.Request);
    EXPECT_EQ(ScreenCharAt(79, 24) != 'x', c.Draws) << int(c.Request);
    EXPECT_EQ(records::ExitInfo.StatusLinePage, c.PageAfter) << int(c.Request);
  }
  Stop();
}

TEST(StatusPages, CursorOnTheBottomRowMovesUpInItsColumn) {
  FixedRecord();
  supervision::ShowStatusPage(10);
  // Row 25 falls outside the window once the line is shown, so the cursor has to move to row 23,
  // the last one left. Row 12 is inside either way and stays.
  ScreenGotoXY(17, 25);
  supervision::ShowStatusPage(1);
  EXPECT_EQ(ScreenCursorColumn(), 17);
  EXPECT_EQ(ScreenCursorRow(), 23);
  ScreenGotoXY(5, 12);
  supervision::ShowStatusPage(10);
  EXPECT_EQ(ScreenCursorColumn(), 5);
  EXPECT_EQ(ScreenCursorRow(), 12);
  // Door output then scrolls above the status line.
  supervision::ShowStatusPage(2);
  ScreenGotoXY(1, 23);
  // The line feed is given on the window's last row, so only the rows above the status line scroll
  // and page 2 keeps its bottom row.
  ScreenWrite("\r\n");
  EXPECT_EQ(Row(24), PageCases()[8].Line2);
  Stop();
}

TEST(StatusRefresh, PageOneTimeIsRewrittenInPlace) {
  FixedRecord();
  supervision::ShowStatusPage(1);
  // Takes care of anything due right after the drawing, so the next refresh is judged on the
  // changed time alone.
  supervision::RefreshStatusTime();
  ScreenPutCell(0, 24, 'x', 0x07);
  records::ExitInfo.TimeRemaining = 9;
  supervision::RefreshStatusTime();
  // The time begins at index 22, behind "Security: 100   Time: ". All ten cells are rewritten, so
  // nothing of the longer "45 mins" remains.
  EXPECT_EQ(Row(24).substr(22, 10), "9 mins    ");
  EXPECT_EQ(ScreenCharAt(0, 24), 'x');  // only the time is written
  EXPECT_EQ(Attrs(24).substr(22, 10), std::string(10, '\x70'));
  // Nothing due: nothing written.
  ScreenPutCell(22, 24, 'y', 0x07);
  supervision::RefreshStatusTime();
  EXPECT_EQ(ScreenCharAt(22, 24), 'y');
  records::ExitInfo.WantsChat = 1;
  supervision::RefreshStatusTime();
  EXPECT_EQ(Row(24).substr(56, 12), "[WANTS CHAT]");
  EXPECT_EQ(ScreenAttrAt(56, 24), 0x87);
  Stop();
}

TEST(StatusRefresh, PageFourClockAfterAMinuteOrAClockGoneBack) {
  FixedRecord();
  supervision::ShowStatusPage(4);
  supervision::RefreshStatusTime();
  ScreenPutCell(68, 23, 'x', 0x07);
  testclock::Now.Hour = 10;
  testclock::Now.Minute = 15;
  // A minute is 1092 ticks, at about 18.2 a second. The clock is redrawn only when more than that
  // has passed, so the probe survives here and goes one tick later.
  testclock::Advance(1092);
  supervision::RefreshStatusTime();
  EXPECT_EQ(ScreenCharAt(68, 23), 'x');  // not yet due
  testclock::Advance(1);
  supervision::RefreshStatusTime();
  EXPECT_EQ(Row(23).substr(67), "[Time:10:15]\x20");
  EXPECT_EQ(Attrs(23).substr(67, 12), std::string(12, '\x70'));
  ScreenPutCell(68, 23, 'x', 0x07);
  // A count below the one at the last drawing makes the clock due at once; it does not wait for
  // the ticks to catch up.
  testclock::Ticks -= 10;
  supervision::RefreshStatusTime();
  EXPECT_EQ(ScreenCharAt(68, 23), 'T');
  Stop();
}

TEST(StatusRefresh, MinuteCountRedrawsThePageOnShow) {
  FixedRecord();
  supervision::ShowStatusPage(3);
  // The first check only takes the starting count. The second finds 1092 ticks, takes one minute
  // from the 45 and redraws page 3 over the probe.
  supervision::SuperviseCall();
  ScreenPutCell(0, 23, 'x', 0x07);
  testclock::Advance(1092);
  supervision::SuperviseCall();
  EXPECT_EQ(Row(23), PageCases()[10].Line1);
  EXPECT_EQ(+records::ExitInfo.TimeRemaining, 44);
  Stop();
}

}  // namespace
