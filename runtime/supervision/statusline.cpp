// The sysop status line: two rows at the bottom of the local screen, written
// straight into screen memory so that the caller never sees them, with nine
// pages of call details and page 10 (hidden).
#include "runtime/supervision/statusline.h"

#include "runtime/host/clock.h"
#include "runtime/host/screen.h"
#include "runtime/session/exitinfo.h"
#include "runtime/session/language.h"
#include "runtime/session/nodefiles.h"
#include "runtime/session/startup.h"
#include "runtime/terminal/termstate.h"
#include "runtime/util/text.h"

namespace supervision {

[[maybe_unused]] constexpr std::uint16_t KestraModule = 0x0042;

namespace {

constexpr std::size_t LineWidth = 80;
constexpr int StatusRow1 = 23;  // zero-based rows of the two status lines
constexpr int StatusRow2 = 24;
constexpr std::uint8_t HiddenPage = 10;

// The member initializers are the start state: ResetStatusLine assigns a fresh object, so a new
// field needs its start value here.
struct StatusLineState {
  // Bytes 0x18 and 0x19 show as an up and a down arrow in the PC character set; the hyphen after
  // each ends the hex escape.
  CountedString HelpLines[2] = {
      CountedString("ALT: [C]hat [E]dit [J]Dos shell [H]angup [L]ockOut [N]extOn [Q]uit to BBS"),
      CountedString("     [S]ecurity [O]verride Paging  \x18-Inc Time \x19-Dec Time  [F1]-[F7]=Extra Stats"),
  };
  CountedString CreditLines[2];
  // What the time refresh last wrote.
  std::uint16_t TimeShown = 0;      // TimeRemaining last written on page 1
  std::uint8_t WantsChatShown = 0;  // WantsChat last written on page 1
  std::uint32_t ClockTick = 0;      // tick count when page 4's clock was last written
};
StatusLineState Status;

}  // namespace

// Both names are bound to the arrays inside Status, so readers see each change at once. Status
// must therefore be assigned in place and never replaced by another object.
const CountedString (&HelpLines)[2] = Status.HelpLines;
const CountedString (&CreditLines)[2] = Status.CreditLines;

namespace {

// Every intermediate text of a page is kept to the width of the screen.
void Limit(CountedString& s) {
  if (s.Length() > LineWidth) s.SetLength(LineWidth);
}
// Cuts after each piece, so whatever runs past column 80 is dropped from the right and the pieces
// added later are lost with it.
void Add(CountedString& line, std::string_view text) {
  line += text;
  Limit(line);
}
CountedString Pad(std::string_view s, std::size_t n) { return util::PadRightBlank(s, n); }
CountedString Cut(const CountedString& s, std::size_t n) { return s.Sub(0, n); }
CountedString Num(std::int32_t n) { return util::IntToStr(n); }
CountedString ShownDate(const CountedString& d) { return session::FormatDate(d, 4); }

// Foreground in the low four bits, background above them, and bit 7 for blinking: foreground 15 on
// background 4 gives 15 + 64 = 0x4F, and 0xCF with the blink bit.
std::uint8_t ChatAttribute() {
  return static_cast<std::uint8_t>(records::ConfigImage[records::ConfigOffset::ChatFlagFore] +
                                   16 * records::ConfigImage[records::ConfigOffset::ChatFlagBack]) |
         0x80;
}

// The mark takes columns 56-67 of the lower row, the gap on page 1 between "[AVT]" (50-54) and
// "[F9]=Help" (69). The attribute is put back so that the door's own output keeps its colour.
void WriteWantsChat() {
  std::uint8_t saved = ScreenSetAttr(ChatAttribute());
  util::WriteAt(56, StatusRow2, "[WANTS CHAT]");
  ScreenSetAttr(saved);
}

// Used by SystemPage and by RefreshStatusTime, so that the refreshed clock has the same form as
// the one it overwrites.
CountedString ClockText() {
  CountedString t("[Time:");
  t += util::TimeString(false, false);
  t += "]";
  return t;
}

// Page 1: who is on line, at what speed, paging, node, security, time, marks.
void CallSummary(CountedString& l1, CountedString& l2) {
  const records::UserRecord& u = records::ExitInfo.User;
  l1 = u.Name.Get();
  Add(l1, " of ");
  Add(l1, u.Location.Get());
  Add(l1, " at ");
  Add(l1, Num(records::ExitInfo.BaudRate));
  if (records::ExitInfo.ErrorFree) {
    CountedString modem = records::ModemString(records::ModemOffset::ErrorFreeText);
    // A modem text that brings its own slash gets no second one: at 14400, both "V32" and "/V32"
    // come out as "14400/V32".
    if (modem[0] != '/') Add(l1, "/");
    Add(l1, modem);
  }
  Add(l1, " bps");
  if (records::ExitInfo.EmsiSession) {
    // Cutting to 50 before padding to 51 leaves a blank before the mark, which then fills columns
    // 51-56. The cut to 57 below therefore keeps it whole, and "[PAGE" starts at column 58 with or
    // without it.
    l1 = Pad(Cut(l1, 50), 51);
    Add(l1, "[EMSI]");
  }
  l1 = Pad(Cut(l1, 57), 58);
  Add(l1, "[PAGE ");
  Add(l1, session::PagingAllowed() ? "ON" : "OFF");
  Add(l1, "]");
  l1 = Pad(l1, 69);
  Add(l1, "[Line:");
  Add(l1, util::PadLeftBlank(Num(records::NodeNumber), 2));
  Add(l1, "]");

  l2 = "Security: ";
  // The label's 10 characters, 5 for the level and 7 for " Time: " put the minutes at column 22,
  // where RefreshStatusTime overwrites them. Change this layout and that column together.
  Add(l2, Pad(Num(u.Security), 5));
  Add(l2, " Time: ");
  Add(l2, Num(records::ExitInfo.TimeRemaining));
  Add(l2, " mins ");
  if (records::ExitInfo.SysopNext) {
    l2 = Pad(l2, 38);
    Add(l2, "[SN]");
  }
  // "[RIP]" and "[ANSI]" share column 43, so a RIP session shows neither the ANSI nor the AVATAR
  // mark.
  if (records::ExitInfo.RipGraphics) {
    l2 = Pad(l2, 43);
    Add(l2, "[RIP]");
  } else {
    if (terminal::AnsiMode) {
      l2 = Pad(l2, 43);
      Add(l2, "[ANSI]");
    }
    if (terminal::AvatarMode) {
      l2 = Pad(l2, 50);
      Add(l2, "[AVT]");
    }
  }
  l2 = Pad(l2, 69);
  Add(l2, "[F9]=Help");
}

// Page 2: telephone numbers and call history.
void CallHistory(CountedString& l1, CountedString& l2) {
  const records::UserRecord& u = records::ExitInfo.User;
  // The label takes 8 characters, so a number of up to 14 is filled to column 22 and the second
  // column lines up on both rows; a longer one is cut at column 29.
  l1 = Cut(Pad(CountedString("Voice#: ") + u.VoicePhone.Get(), 22), 29);
  Add(l1, "Last Call    : ");
  Add(l1, u.LastTime.Get());
  Add(l1, " on ");
  Add(l1, ShownDate(u.LastDate.Get()));
  Add(l1, "  First Call : ");
  Add(l1, ShownDate(u.FirstDate.Get()));

  l2 = Cut(Pad(CountedString("Data #: ") + u.DataPhone.Get(), 22), 29);
  Add(l2, "Times Called : ");
  Add(l2, Num(u.NumberOfCalls));
  l2 = Pad(l2, 47);
  Add(l2, "Age : ");
  Add(l2, Num(util::AgeFromBirthDate(u.BirthDate.Get())));
  l2 = Pad(l2, 58);
  Add(l2, "Birthdate : ");
  Add(l2, ShownDate(u.BirthDate.Get()));
}

// Page 3: transfers and flags.
void Transfers(CountedString& l1, CountedString& l2) {
  const records::UserRecord& u = records::ExitInfo.User;
  l1 = "UpLoads: ";
  Add(l1, Num(u.UploadK));
  Add(l1, "k, ");
  Add(l1, Num(u.Uploads));
  Add(l1, " files");
  l1 = Pad(l1, 32);
  Add(l1, "Downloads: ");
  Add(l1, Num(u.DownloadK));
  Add(l1, "k, ");
  Add(l1, Num(u.Downloads));
  Add(l1, " files");

  static constexpr const char* SetLabels[4] = {"Flags: (A):", "  (B):", "  (C):", "  (D):"};
  l2.Clear();
  for (int set = 0; set < 4; ++set) {
    Add(l2, SetLabels[set]);
    Add(l2, records::FlagSetText(u.Flags[set]));
  }
}

// Page 4: the system's last caller, calls, clock and next event.
void SystemPage(CountedString& l1, CountedString& l2) {
  l1 = "Last Caller: ";
  Add(l1, records::ExitInfo.LastCaller.Get());
  Add(l1, "    Total System Calls : ");
  Add(l1, Num(records::ExitInfo.TotalCalls));
  // RefreshStatusTime rewrites the clock at column 67 of this row, so the two positions must
  // agree.
  l1 = Pad(l1, 67);
  Add(l1, ClockText());

  if (records::ExitInfo.EventStatus == 1) {
    l2 = "Next Event: ";
    Add(l2, records::ExitInfo.EventTime.Get());
    Add(l2, ", ");
    Add(l2, "errlvl: ");
    Add(l2, Num(records::ExitInfo.EventErrorLevel));
  } else {
    l2 = "Next Event: none, errlvl: 0";
  }
  // Trimmed first, so that a comment of blanks alone does not leave an empty "Com:" label.
  CountedString comment = util::Trim(records::ExitInfo.User.Comment.Get());
  if (!comment.Empty()) {
    Add(l2, ", Com: ");
    Add(l2, comment);
  }
}

// Page 5: message statistics, language, group, credit and handle.
void Messages(CountedString& l1, CountedString& l2) {
  const records::UserRecord& u = records::ExitInfo.User;
  l1 = Pad(CountedString("Msgs posted    : ") + Num(u.MsgsPosted), 29);
  Add(l1, "Highread : ");
  Add(l1, Num(u.HighMsgRead));
  CountedString name = session::LanguageName();
  // Sets the language name flush right against column 65: a name of 7 characters starts at 58,
  // which leaves two blanks before "Group" at 67. A name of 65 or more asks for no padding.
  std::size_t nameStart = name.Length() < 65 ? 65 - name.Length() : 0;
  l1 = Pad(l1, nameStart);
  Add(l1, name);
  l1 = Pad(l1, 67);
  Add(l1, "Group : ");
  Add(l1, Num(u.Group));

  l2 = Pad(CountedString("Netmail credit : ") + Num(u.Credit), 29);
  Add(l2, "Handle   : ");
  Add(l2, u.Handle.Get());
}

// Page 6: the door's credit lines, each centred.
void Credits(CountedString& l1, CountedString& l2) {
  CountedString* lines[2] = {&l1, &l2};
  for (int i = 0; i < 2; ++i) {
    // Half the length is rounded down: a line of 21 characters gets 40 - 10 = 30 blanks. A line of
    // 80 or more gets none and is cut at the right edge.
    std::size_t half = CreditLines[i].Length() / 2;
    *lines[i] = util::CharString(' ', half < 40 ? 40 - half : 0);
    Add(*lines[i], CreditLines[i]);
  }
}

// Page 7: the EMSI details of the caller's system. The labels, and the
// "no EMSI session" line shown without one, are our own wording.
void EmsiPage(CountedString& l1, CountedString& l2) {
  if (!records::ExitInfo.EmsiSession) {
    l1 = "EMSI       : no EMSI session";
    l2.Clear();
    return;
  }
  l1 = "EMSI       : ";
  Add(l1, records::ExitInfo.EmsiInfo[4].Get());
  CountedString word;
  CountedString fifth = records::ExitInfo.EmsiInfo[4].Get();
  bool hasBlank = fifth.View().find(' ') != std::string_view::npos;
  if (hasBlank) {
    // The entry's last word moves down to line 2.
    while (!l1.Empty() && l1[l1.Length() - 1] != ' ') {
      word.Insert(0, std::string_view(l1.Data() + l1.Length() - 1, 1));
      l1.SetLength(l1.Length() - 1);
    }
  }
  CountedString fourth = records::ExitInfo.EmsiInfo[3].Get();
  l2 = "EMSI info  : ";
  Add(l2, word);
  // Sets this entry flush right against column 79: 9 characters start at column 70. When the moved
  // word already reaches that far, the entry follows it directly.
  l2 = Pad(l2, fourth.Length() < 79 ? 79 - fourth.Length() : 0);
  Add(l2, fourth);
}

// Serves pages 8 and 10. Page 8 still holds its two rows, drawn empty, while ShowStatusPage gives
// the rows back to the door on page 10.
void BlankPage(CountedString& l1, CountedString& l2) {
  l1.Clear();
  l2.Clear();
}

void HelpPage(CountedString& l1, CountedString& l2) {
  l1 = Cut(HelpLines[0], LineWidth);
  l2 = Cut(HelpLines[1], LineWidth);
}

using PageBuilder = void (*)(CountedString&, CountedString&);
// The order is the page numbering: BuildStatusPage takes entry page - 1, so page 9 is HelpPage.
constexpr PageBuilder Pages[10] = {
    CallSummary, CallHistory, Transfers, SystemPage, Messages, Credits, EmsiPage, BlankPage, HelpPage, BlankPage,
};

}  // namespace

std::uint8_t StatusAttribute() {
  return static_cast<std::uint8_t>(records::ConfigImage[records::ConfigOffset::StatusFore] +
                                   16 * records::ConfigImage[records::ConfigOffset::StatusBack]);
}

// A page outside 1-10 leaves both lines empty and never reaches the table. The lines come back at
// most 80 characters long but not filled up; ShowStatusPage pads them when it draws.
void BuildStatusPage(std::uint8_t page, CountedString& line1, CountedString& line2) {
  line1.Clear();
  line2.Clear();
  if (page < 1 || page > 10) return;
  Pages[page - 1](line1, line2);
  Limit(line1);
  Limit(line2);
}

// Asking for the page already shown does nothing; adding 10 forces a redraw. On page 3, 13 differs
// from 3, is brought down to 3 and is drawn again, which is how SuperviseCall updates the line
// after each minute. Page 0 and pages above 20 are ignored.
void ShowStatusPage(std::uint8_t page) {
  if (page == records::ExitInfo.StatusLinePage) return;
  if (page > 10) page = static_cast<std::uint8_t>(page - 10);
  if (page == 0 || page > 10) return;

  CountedString line1, line2;
  BuildStatusPage(page, line1, line2);

  std::uint8_t saved = ScreenSetAttr(page == HiddenPage ? 0x07 : StatusAttribute());
  // A forced redraw of the hidden page (20 while on 10) must not write its blank rows, because
  // they belong to the door's window by then and may hold its text.
  if (!(page == HiddenPage && records::ExitInfo.StatusLinePage == HiddenPage)) {
    util::WriteAt(0, StatusRow1, util::PadRightBlank(line1, LineWidth));
    util::WriteAt(0, StatusRow2, util::PadRightBlank(line2, LineWidth));
  }
  ScreenSetAttr(saved);
  // Comes after the rows are written, since their padding to full width would wipe the mark out.
  if (page == 1 && records::ExitInfo.WantsChat) WriteWantsChat();

  // The door's window gives up or takes back the two rows; the cursor keeps
  // its place unless it stood on a row that the status line now covers.
  int column = ScreenCursorColumn();
  int row = ScreenCursorRow();
  if (page == HiddenPage) {
    ScreenSetWindow(1, 1, ScreenColumns, ScreenRows);
  } else {
    // Rows count from 1 here, unlike StatusRow1 and StatusRow2: a cursor on row 24 or 25 moves up
    // to 23, the last row of the smaller window.
    if (row > 23) row = 23;
    ScreenSetWindow(1, 1, ScreenColumns, 23);
  }
  ScreenGotoXY(column, row);

  // Stored last because the hidden-page test above needs the page shown before, and stored as 1-10
  // so that a caller can add 10 to it.
  records::ExitInfo.StatusLinePage = page;
}

void RefreshStatusTime() {
  if (records::ExitInfo.StatusLinePage == 1) {
    // SuperviseCall comes here again and again, so the screen is written only when one of the two
    // values has changed.
    if (records::ExitInfo.TimeRemaining == Status.TimeShown && records::ExitInfo.WantsChat == Status.WantsChatShown)
      return;
    std::uint8_t saved = ScreenSetAttr(StatusAttribute());
    // Filling to 10 characters clears what a longer number leaves behind: "99 mins " is one
    // shorter than "100 mins ". The text ends at column 31, before "[SN]" at 38.
    util::WriteAt(22, StatusRow2, Pad(Num(records::ExitInfo.TimeRemaining) + " mins ", 10));
    ScreenSetAttr(saved);
    if (records::ExitInfo.WantsChat) WriteWantsChat();
    Status.TimeShown = records::ExitInfo.TimeRemaining;
    Status.WantsChatShown = records::ExitInfo.WantsChat;
  } else if (records::ExitInfo.StatusLinePage == 4) {
    std::uint32_t now = ClockTicks();
    // When the tick count has gone back at midnight, now is below the remembered tick; the first
    // test then fails, and the clock is written at once and timed from there.
    if (now >= Status.ClockTick && now - Status.ClockTick <= TicksPerMinute) return;
    Status.ClockTick = now;
    std::uint8_t saved = ScreenSetAttr(StatusAttribute());
    util::WriteAt(67, StatusRow1, ClockText());
    ScreenSetAttr(saved);
  }
}

// Only stores the texts. A page 9 already on screen changes at its next drawing, such as the one
// SuperviseCall forces after each minute.
void SetHelpLines(const CountedString& line1, const CountedString& line2) {
  Status.HelpLines[0] = line1;
  Status.HelpLines[1] = line2;
}

void SetCreditLines(const CountedString& line1, const CountedString& line2) {
  Status.CreditLines[0] = line1;
  Status.CreditLines[1] = line2;
}

// Leaves the screen and the current page number alone; only the texts and the refresh memory go
// back.
void ResetStatusLine() { Status = StatusLineState{}; }

}  // namespace supervision
