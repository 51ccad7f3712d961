// Embedded codes in the output stream: backquote colour and cursor codes,
// the Ctrl-F (caller's record) and Ctrl-K (system) macros, and the single
// control characters that pause, ring, clear, wait or run a command. Every
// code may arrive split over several writes: the filter state carries it.
#include "runtime/terminal/codes.h"

#include <cstdint>
#include <cstring>
#include <string_view>

#include "runtime/host/clock.h"
#include "runtime/host/exit.h"
#include "runtime/host/files.h"
#include "runtime/host/screen.h"
#include "runtime/records/bbsconfig.h"
#include "runtime/records/exitinfo.h"
#include "runtime/terminal/display.h"
#include "runtime/terminal/fossil.h"
#include "runtime/terminal/interp.h"
#include "runtime/terminal/keys.h"
#include "runtime/terminal/output.h"
#include "runtime/terminal/procs.h"
#include "runtime/terminal/termstate.h"
#include "runtime/terminal/texts.h"
#include "runtime/terminal/windows.h"
#include "runtime/util/text.h"

namespace terminal {

constexpr std::uint16_t KestraModule = 0x0034;

namespace {

constexpr char Backquote = '`';
constexpr char Bar = '|';
constexpr char Marker = '\0';  // first character of a code being collected
constexpr std::uint8_t CtrlF = 6;
constexpr std::uint8_t CtrlK = 11;
constexpr std::size_t MaxCode = 10;       // backquote code, backquote to colon
constexpr std::size_t MaxColour = 3;      // marker + two hex digits
constexpr std::size_t MaxTextNumber = 4;  // marker + three digits
constexpr std::size_t MaxName = 81;       // marker + 80 characters
constexpr std::size_t GroupRecordSize = 153;
constexpr std::size_t GroupNameOffset = 2;
constexpr std::size_t MsgInfoRecordSize = 6;
constexpr std::size_t DirFieldLength = 60;

struct FilterState {
  // The switches (codes.h).
  bool EmbeddedCodes = true;
  bool MacroCodes = true;
  bool UntrustedText = false;
  // The codes being collected.
  CountedString PendingCode;
  bool CtrlKPending = false;
  bool CtrlFPending = false;
  CountedString PendingColour;
  CountedString PendingText;
  CountedString PendingShow;
  CountedString PendingCommand;
};
FilterState Filter;

}  // namespace

const bool& EmbeddedCodes = Filter.EmbeddedCodes;
const bool& MacroCodes = Filter.MacroCodes;
const bool& UntrustedText = Filter.UntrustedText;

namespace {

bool IsCommandLetter(char c) { return (c >= 'A' && c <= 'H') || c == 'L' || c == 'S' || c == 'X' || c == 'Y'; }
bool IsArgumentChar(char c) { return c == '+' || c == ',' || c == '-' || c == ':' || (c >= '0' && c <= '9'); }
// c already folded to upper case.
bool IsCodeChar(char c) { return c == Backquote || IsCommandLetter(c) || IsArgumentChar(c); }

// ------------------------------------------------------------ backquote codes

struct Number {
  std::int32_t Value;
  bool Relative;  // a "+" or "-" stood in front of it
};

// A code's argument as StrToLong reads it.
Number ReadNumber(std::string_view text) {
  bool relative = !text.empty() && (text[0] == '+' || text[0] == '-');
  return Number{util::StrToLong(text), relative};
}

// A coordinate from a code: relative ones are added to the cursor; anything
// below 1 becomes 1, and values past a byte stay at 255 (MoveCursor limits them).
std::uint8_t Coordinate(Number n, int current) {
  std::int32_t v = n.Relative ? current + n.Value : n.Value;
  if (v < 1) v = 1;
  if (v > 255) v = 255;
  return static_cast<std::uint8_t>(v);
}

std::uint8_t LowByte(std::string_view text) { return static_cast<std::uint8_t>(util::StrToLong(text) & 0xFF); }

// Splits "x,y"; false when there is no ",".
bool SplitPair(std::string_view args, std::string_view& first, std::string_view& second) {
  std::size_t comma = args.find(',');
  if (comma == std::string_view::npos) return false;
  first = args.substr(0, comma);
  second = args.substr(comma + 1);
  return true;
}

void CodeAttribute(std::string_view args) {
  // A plain-ASCII caller's colours stay as they are, locally too.
  if (!AnsiMode && !AvatarMode) return;
  ScreenSetAttr(LowByte(args));
  EmitAttribute();
}
void CodeBackground(std::string_view args) { SetBackground(LowByte(args)); }
void CodeNothing(std::string_view) {}
// G and D without a "," have no second number: such a code does nothing.
void CodeRepeat(std::string_view args) {
  std::string_view ch, count;
  if (!SplitPair(args, ch, count)) return;
  std::int32_t n = util::StrToLong(count);
  if (n <= 0) return;
  RepeatChar(static_cast<char>(LowByte(ch)), static_cast<std::uint8_t>(n > 255 ? 255 : n));
}
void CodeClearEol(std::string_view) { ClearToEol(); }
void CodeForeground(std::string_view args) { SetForeground(LowByte(args)); }
void CodeGoto(std::string_view args) {
  std::string_view x, y;
  if (!SplitPair(args, x, y)) return;
  MoveCursor(Coordinate(ReadNumber(x), CursorColumn()), Coordinate(ReadNumber(y), CursorRow()));
}
void CodeHigh(std::string_view) { SetHighIntensity(); }
void CodeLow(std::string_view) { SetLowIntensity(); }
void CodeClear(std::string_view) { ClearScreen(); }
void CodeColumn(std::string_view args) { MoveCursor(Coordinate(ReadNumber(args), CursorColumn()), CursorRow()); }
void CodeLine(std::string_view args) { MoveCursor(CursorColumn(), Coordinate(ReadNumber(args), CursorRow())); }

struct CodeEntry {
  char Letter;
  void (*Apply)(std::string_view args);
};
constexpr CodeEntry CodeTable[] = {
    {'A', CodeAttribute}, {'B', CodeBackground}, {'C', CodeNothing}, {'D', CodeRepeat},
    {'E', CodeClearEol},  {'F', CodeForeground}, {'G', CodeGoto},    {'H', CodeHigh},
    {'L', CodeLow},       {'S', CodeClear},      {'X', CodeColumn},  {'Y', CodeLine},
};

// The table's rows by their key byte: row number + 1, 0 for none (the first
// row of a key counts).
struct KeyIndex {
  std::uint8_t Row[256] = {};
};

template <typename Row, std::size_t N, typename Key>
constexpr KeyIndex IndexOf(const Row (&rows)[N], Key key) {
  KeyIndex index;
  for (std::size_t i = N; i > 0; --i)
    index.Row[static_cast<std::uint8_t>(key(rows[i - 1]))] = static_cast<std::uint8_t>(i);
  return index;
}

constexpr KeyIndex CodeIndex = IndexOf(CodeTable, [](const CodeEntry& row) { return row.Letter; });

void CarryOut(char letter, std::string_view args) {
  if (std::uint8_t row = CodeIndex.Row[static_cast<std::uint8_t>(letter)]) CodeTable[row - 1].Apply(args);
}

// Whether a code of n characters (the backquote first) is still one after its
// last came: the letter second, argument characters after it.
bool CodeStaysValid(const char* code, std::size_t n) {
  if (n == 2) return IsCommandLetter(util::UpCaseChar(code[1]));
  return n < 2 || IsArgumentChar(code[n - 1]);
}

// Carries out a whole code (n characters, backquote to colon). The code being
// collected is cleared first: the effect's screen operations write to the
// output device and come back through this filter.
void CarryOutCode(const char* code, std::size_t n) {
  char letter = util::UpCaseChar(code[1]);
  char args[MaxCode];
  std::size_t length = n > 3 ? n - 3 : 0;  // between the letter and the colon
  std::memcpy(args, code + 2, length);
  Filter.PendingCode.Clear();
  CarryOut(letter, std::string_view(args, length));
}

// One byte of a backquote code (b is a backquote or a code is being collected).
CountedString BackquoteStep(char b) {
  CountedString& code = Filter.PendingCode;
  char folded = util::UpCaseChar(b);
  if (!IsCodeChar(folded)) {
    CountedString shown = code;
    shown.Append(b);
    code.Clear();
    return shown;
  }
  // A code longer than ten characters is no code: it is shown as text, with
  // the character that made it too long, so nothing of the text is lost.
  if (code.Length() >= MaxCode) {
    CountedString shown = code;
    shown.Append(b);
    code.Clear();
    return shown;
  }
  code.Append(b);
  std::size_t n = code.Length();
  if (!CodeStaysValid(code.Data(), n)) {
    CountedString shown = code;
    if (shown.View() == "``") shown = "`";
    code.Clear();
    return shown;
  }
  if (b == ':') CarryOutCode(code.Data(), n);
  return {};
}

}  // namespace

// What each byte may be in a code after its backquote: the command letter
// (either case) second, argument characters after it (the colon included).
constexpr std::uint8_t CodeLetter = 1, CodeArgument = 2;

const std::uint8_t (&CodeClasses())[256] {
  static const struct Classes {
    std::uint8_t Of[256] = {};
    Classes() {
      for (int b = 0; b < 256; ++b) {
        char c = static_cast<char>(b);
        if (IsCommandLetter(util::UpCaseChar(c))) Of[b] |= CodeLetter;
        if (IsCodeChar(util::UpCaseChar(c)) && IsArgumentChar(c)) Of[b] |= CodeArgument;
      }
    }
  } classes;
  return classes.Of;
}

std::size_t CodeFilterWholeCode(const std::uint8_t* bytes, std::size_t count) {
  if (!EmbeddedCodes || !Filter.PendingCode.Empty() || count < 3 || bytes[0] != Backquote) return 0;
  // A code stays one while its letter comes second and argument characters
  // follow (as BackquoteStep checks them one by one); the colon ends it.
  const std::uint8_t(&classes)[256] = CodeClasses();
  if (!(classes[bytes[1]] & CodeLetter)) return 0;
  for (std::size_t n = 3; n <= count && n <= MaxCode; ++n) {
    std::uint8_t b = bytes[n - 1];
    if (!(classes[b] & CodeArgument)) return 0;
    if (b == ':') {
      // Nothing is being collected, and the bytes stay where they are.
      CarryOut(util::UpCaseChar(static_cast<char>(bytes[1])),
               std::string_view(reinterpret_cast<const char*>(bytes + 2), n - 3));
      return n;
    }
  }
  return 0;
}

namespace {

// ------------------------------------------------------------ macro texts

CountedString YesNo(bool set) { return CallerText(set ? 117 : 118); }
CountedString Num(std::int32_t n) { return util::IntToStr(n); }
records::UserRecord& User() { return records::ExitInfo.User; }
CountedString Formatted(const CountedString& date) { return CallerDate(date.View(), 0); }

// a / (b + 1) for the transfer ratios. A damaged record with b = -1 would
// divide by zero: such a ratio shows as "0", as a negative one does.
CountedString Ratio(std::int32_t a, std::int32_t b) {
  std::int64_t divisor = std::int64_t(b) + 1;
  if (divisor == 0) return Num(0);
  std::int64_t q = std::int64_t(a) / divisor;
  return Num(q > INT32_MAX ? INT32_MAX : static_cast<std::int32_t>(q < 0 ? 0 : q));
}

CountedString FirstName() {
  CountedString name = User().Name.Get();
  std::size_t blank = name.View().find(' ');
  return blank == std::string_view::npos ? name : name.Sub(0, blank);
}

// Text field of record (group - 1) of [F|M]GROUPS.RA, working directory first.
CountedString GroupName(char kind, std::uint16_t group) {
  if (group == 0) return {};
  CountedString file = CountedString(std::string_view(&kind, 1)) + "GROUPS.RA";
  DosFile f;
  if (FileOpen(f, (records::WorkingDir + file.View()).View(), FileMode::Read, FileShare::DenyWrite) != 0 &&
      FileOpen(f, (records::SystemDir + file.View()).View(), FileMode::Read, FileShare::DenyWrite) != 0)
    return {};
  std::uint8_t record[GroupRecordSize];
  std::size_t got = 0;
  int err = FileReadAt(f, std::uint64_t(group - 1) * GroupRecordSize, record, GroupRecordSize, &got);
  FileClose(f);
  if (err != 0 || got < GroupRecordSize) return {};
  std::size_t len = record[GroupNameOffset];
  std::size_t room = GroupRecordSize - GroupNameOffset - 1;
  if (len > room) len = room;
  return CountedString(std::string_view(reinterpret_cast<const char*>(record + GroupNameOffset + 1), len));
}

CountedString MsgBasePath(std::string_view file) {
  return util::AddBackslash(records::ConfigField(records::ConfigOffset::MsgBaseDir, DirFieldLength).View()) + file;
}

// Word `index` of MSGINFO.BBS's first record (0 lowest, 1 highest, 2 total).
CountedString MsgInfoWord(int index) {
  DosFile f;
  if (FileOpen(f, MsgBasePath("MsgInfo.Bbs").View(), FileMode::Read, FileShare::DenyWrite) != 0) return "0";
  std::uint8_t record[MsgInfoRecordSize];
  std::size_t got = 0;
  int err = FileReadAt(f, 0, record, MsgInfoRecordSize, &got);
  FileClose(f);
  CHECK_IO(err);
  if (got < MsgInfoRecordSize) RUN_ERROR(DosReadError);
  return Num(record[2 * index] | (record[2 * index + 1] << 8));
}

CountedString UserCount() {
  DosFile f;
  if (FileOpen(f, MsgBasePath("Users.Bbs").View(), FileMode::Read, FileShare::DenyWrite) != 0) return "0";
  std::int64_t size = FileSize(f);
  FileClose(f);
  if (size < 0) RUN_ERROR(DosReadError);
  return Num(static_cast<std::int32_t>(size / std::int64_t(records::UserRecordSize)));
}

CountedString WeekdayName() { return CallerText(static_cast<std::uint16_t>(251 + ClockNow().Weekday)); }

struct MacroRow {
  char Key;
  CountedString (*Text)();
};

// Ctrl-F: texts from the caller's record.
constexpr MacroRow CtrlFTable[] = {
    {'A', [] { return User().Name.Get(); }},
    {'B', [] { return User().Location.Get(); }},
    {'C', [] { return CountedString("Unknown"); }},
    {'D', [] { return User().DataPhone.Get(); }},
    {'E', [] { return User().VoicePhone.Get(); }},
    {'F', [] { return Formatted(User().LastDate.Get()); }},
    {'G', [] { return User().LastTime.Get(); }},
    {'H', [] { return records::FlagSetText(User().Flags[0]); }},
    {'I', [] { return records::FlagSetText(User().Flags[1]); }},
    {'J', [] { return records::FlagSetText(User().Flags[2]); }},
    {'K', [] { return records::FlagSetText(User().Flags[3]); }},
    {'L', [] { return Num(User().Credit); }},
    {'M', [] { return Num(User().MsgsPosted); }},
    {'N', [] { return Num(User().HighMsgRead); }},
    {'O', [] { return Num(User().Security); }},
    {'P', [] { return Num(User().NumberOfCalls); }},
    {'Q', [] { return Num(User().Uploads); }},
    {'R', [] { return Num(User().UploadK); }},
    {'S', [] { return Num(User().Downloads); }},
    {'T', [] { return Num(User().DownloadK); }},
    {'U', [] { return Num(User().MinutesUsed); }},
    {'V', [] { return Num(User().ScreenLength); }},
    {'W', FirstName},
    {'X', [] { return YesNo(User().Attribute & 0x08); }},
    {'Y', [] { return YesNo(User().Attribute & 0x04); }},
    {'Z', [] { return YesNo(User().Attribute & 0x02); }},
    {'0', [] { return YesNo(User().Attribute & 0x40); }},
    {'1', [] { return YesNo(User().Attribute & 0x80); }},
    {'2', [] { return YesNo(User().Attribute2 & 0x01); }},
    {'8', [] { return YesNo(User().Attribute2 & 0x02); }},
    {';', [] { return YesNo(User().Attribute2 & 0x04); }},
    {'(', [] { return YesNo(User().Attribute2 & 0x80); }},
    {'3', [] { return User().Handle.Get(); }},
    {'4', [] { return Formatted(User().FirstDate.Get()); }},
    {'5', [] { return Formatted(User().BirthDate.Get()); }},
    {'6', [] { return Formatted(User().SubDate.Get()); }},
    {'<', [] { return CallerText(static_cast<std::uint16_t>(476 + User().DateFormat)); }},
    {'=', [] { return YesNo(User().ForwardTo.Len != 0); }},
    {'>', [] { return User().ForwardTo.Len != 0 ? User().ForwardTo.Get() : CallerText(489); }},
    {'?', [] { return Ratio(User().Downloads, User().Uploads); }},
    {'@', [] { return Ratio(User().DownloadK, User().UploadK); }},
    {'[', [] { return Num(records::ExitInfo.DownloadLimit); }},
    {'\\', CallerLanguageName},
    {']', [] { return User().Comment.Get(); }},
    {'$', [] { return User().Address1.Get(); }},
    {'%', [] { return User().Address2.Get(); }},
    {'&', [] { return User().Address3.Get(); }},
    {'\'', [] { return CallerText(static_cast<std::uint16_t>(651 + User().Sex)); }},
    {'!', [] { return CountedString(std::string_view(&User().Protocol, 1)); }},
    {'#', [] { return GroupName('F', User().LastFileGroup); }},
    {')', [] { return GroupName('M', User().LastMsgGroup); }},
    {'*', [] { return Num(User().LastFileGroup); }},
    {'+', [] { return Num(User().LastMsgGroup); }},
};

// Ctrl-K: texts of the system and the session. X, "[", "]" and "!" act
// instead of inserting text (KAction below).
constexpr MacroRow CtrlKTable[] = {
    {'1', [] { return Num(User().LastMsgArea); }},
    {'2', [] { return Num(User().LastFileArea); }},
    {'A', [] { return Num(records::ExitInfo.TotalCalls); }},
    {'B', [] { return records::ExitInfo.LastCaller.Get(); }},
    {'C', [] { return MsgInfoWord(2); }},
    {'D', [] { return MsgInfoWord(0); }},
    {'E', [] { return MsgInfoWord(1); }},
    {'F', [] { return Num(records::ExitInfo.PageCount); }},
    {'G', WeekdayName},
    {'S', [] { return WeekdayName().Sub(0, 3); }},
    {'H', UserCount},
    {'I', [] { return util::TimeString(false, false); }},
    {'J', [] { return CallerDate(util::DateString().View(), 0); }},
    {'M', [] { return Num(User().MinutesUsed); }},
    {'N', [] { return CountedString("00"); }},
    {'P', [] { return CountedString("00"); }},
    {'O', [] { return Num(records::ExitInfo.TimeRemaining); }},
    {'R', [] { return Num(records::ExitInfo.BaudRate); }},
    {'V', [] { return records::ExitInfo.EventTime.Get(); }},
    {'W', [] { return util::PadLeft(util::IntToStr(records::NodeNumber).View(), 2, '0'); }},
};

constexpr auto MacroKey = [](const MacroRow& row) { return row.Key; };
constexpr KeyIndex CtrlFIndex = IndexOf(CtrlFTable, MacroKey);
constexpr KeyIndex CtrlKIndex = IndexOf(CtrlKTable, MacroKey);

CountedString LookUp(const MacroRow* table, const KeyIndex& index, std::uint8_t ch) {
  std::uint8_t row = index.Row[static_cast<std::uint8_t>(util::UpCaseChar(static_cast<char>(ch)))];
  return row != 0 ? table[row - 1].Text() : CountedString();
}

struct ActionRow {
  char Key;
  void (*Act)();
};

void HangUp() {
  if (UntrustedText) return;
  if (!LocalLogin) SetDtr(false);
}

CountedString MarkerOnly() { return CountedString(std::string_view(&Marker, 1)); }

constexpr ActionRow CtrlKActions[] = {
    {'X', HangUp},
    {'[', [] { Filter.PendingColour = MarkerOnly(); }},
    {'\\', ClearToEol},
    {']', [] { Filter.PendingText = MarkerOnly(); }},
    {'!', [] { Filter.PendingShow = MarkerOnly(); }},
};

// The Ctrl-K key's action, in either case; null for a key that inserts a text.
const ActionRow* CtrlKAction(std::uint8_t ch) {
  char key = util::UpCaseChar(static_cast<char>(ch));
  for (const ActionRow& row : CtrlKActions)
    if (row.Key == key) return &row;
  return nullptr;
}

CountedString CtrlKStep(std::uint8_t ch) {
  if (const ActionRow* action = CtrlKAction(ch)) {
    action->Act();
    return {};
  }
  return LookUp(CtrlKTable, CtrlKIndex, ch);
}

// ------------------------------------------------------------ collected codes

// A name (file or command) that grows past 80 characters without its bar is
// given up and shown as text, so that a missing bar does not swallow the rest
// of the session's output.
bool CollectName(CountedString& pending, char b, CountedString& shown) {
  if (pending.Length() < MaxName) {
    pending.Append(b);
    return true;
  }
  shown = pending.Sub(1);
  shown.Append(b);
  pending.Clear();
  return false;
}

CountedString ShowStep(char b) {
  CountedString shown;
  if (b != Bar) {
    CollectName(Filter.PendingShow, b, shown);
    return shown;
  }
  CountedString name = Filter.PendingShow.Sub(1);
  Filter.PendingShow.Clear();
  // A node message from another node never opens files here.
  if (UntrustedText) return {};
  if (!DisplayRunning) ShowFile(name, "sS", 1);
  else ShowFile(name, CountedString(), DisplayPaging);
  return {};
}

void ClearWholeLocalScreen() {
  for (int row = 0; row < ScreenRows; ++row)
    for (int column = 0; column < ScreenColumns; ++column) ScreenPutCell(column, row, ' ', 0x07);
}

CountedString CommandStep(char b) {
  CountedString shown;
  if (b != Bar) {
    CollectName(Filter.PendingCommand, b, shown);
    return shown;
  }
  CountedString command = Filter.PendingCommand.Sub(1);
  Filter.PendingCommand.Clear();
  // Text written by another node never runs programs.
  if (UntrustedText) return {};
  ScreenSave* saved = SaveWindow(1, 1, ScreenColumns, ScreenRows);
  ClearWholeLocalScreen();
  TerminalCalls().RunExternal(command.View());
  RestoreWindow(saved);
  return {};
}

CountedString ColourStep(char b) {
  Filter.PendingColour.Append(util::UpCaseChar(b));
  if (Filter.PendingColour.Length() < MaxColour) return {};
  CountedString digits = Filter.PendingColour.Sub(1);
  Filter.PendingColour.Clear();
  ScreenSetAttr(util::HexToByte(digits.View()));
  EmitAttribute();
  return {};
}

// Language texts inserted by Ctrl-K "]" go back to the output device, which
// writes them through itself so that their colour codes work.
CountedString TextStep(char b, bool& insert) {
  Filter.PendingText.Append(util::UpCaseChar(b));
  if (Filter.PendingText.Length() < MaxTextNumber) return {};
  std::int32_t number = util::StrToLong(Filter.PendingText.Sub(1).View());
  Filter.PendingText.Clear();
  if (number < 0) number = 0;
  insert = true;
  return CallerText(static_cast<std::uint16_t>(number));
}

// ------------------------------------------------------------ single controls

CountedString SingleControl(std::uint8_t b) {
  switch (b) {
    case 1: WaitForKey("\r"); return {};
    case CtrlF: Filter.CtrlFPending = true; return {};
    case 7:
      // The bell rings on the caller's side only.
      if (!LocalOnly) SendByte(7);
      return {};
    case CtrlK: Filter.CtrlKPending = true; return {};
    case 12: ClearScreen(); return {};
    case 23: TerminalCalls().SupervisedDelay(1000); return {};
    case 24:
      if (records::ConfigImage[records::ConfigOffset::EmbeddedCommand] != 0) Filter.PendingCommand = MarkerOnly();
      return {};
    case 26: return {};
    default: {
      char c = static_cast<char>(b);
      return CountedString(std::string_view(&c, 1));
    }
  }
}

// A macro code is being collected: the next byte belongs to it.
bool MacroPending() {
  return !Filter.PendingShow.Empty() || !Filter.PendingCommand.Empty() || !Filter.PendingColour.Empty() ||
         !Filter.PendingText.Empty() || Filter.CtrlKPending || Filter.CtrlFPending;
}

}  // namespace

CountedString CodeFilter(std::uint8_t b, bool& insert) {
  char c = static_cast<char>(b);
  if (EmbeddedCodes && (c == Backquote || !Filter.PendingCode.Empty())) return BackquoteStep(c);
  if (!MacroCodes) return CountedString(std::string_view(&c, 1));
  if (!Filter.PendingShow.Empty()) return ShowStep(c);
  if (!Filter.PendingCommand.Empty()) return CommandStep(c);
  if (!Filter.PendingColour.Empty()) return ColourStep(c);
  if (!Filter.PendingText.Empty()) return TextStep(c, insert);
  if (Filter.CtrlKPending) {
    Filter.CtrlKPending = false;
    return CtrlKStep(b);
  }
  if (Filter.CtrlFPending) {
    Filter.CtrlFPending = false;
    return LookUp(CtrlFTable, CtrlFIndex, b);
  }
  return SingleControl(b);
}

bool CodeFilterReachesLine(std::uint8_t b) {
  char c = static_cast<char>(b);
  if (EmbeddedCodes && (c == Backquote || !Filter.PendingCode.Empty())) return false;
  if (!MacroCodes) return false;
  if (!Filter.PendingShow.Empty() || !Filter.PendingCommand.Empty()) return c == Bar;
  if (!Filter.PendingColour.Empty() || !Filter.PendingText.Empty()) return false;
  if (Filter.CtrlKPending) return util::UpCaseChar(c) == 'X';
  if (Filter.CtrlFPending) return false;
  return b == 1 || b == 7 || b == 23;
}

bool CodeFilterWholeMacro(const std::uint8_t* bytes, CountedString& text) {
  std::uint8_t lead = bytes[0];
  char c = static_cast<char>(bytes[1]);
  if ((lead != CtrlF && lead != CtrlK) || !MacroCodes || MacroPending() || (EmbeddedCodes && c == Backquote) ||
      (EmbeddedCodes && !Filter.PendingCode.Empty()))
    return false;
  if (lead == CtrlF) {
    text = LookUp(CtrlFTable, CtrlFIndex, bytes[1]);
    return true;
  }
  if (CtrlKAction(bytes[1])) return false;
  text = LookUp(CtrlKTable, CtrlKIndex, bytes[1]);
  return true;
}

bool SetEmbeddedCodes(bool on) {
  bool previous = Filter.EmbeddedCodes;
  Filter.EmbeddedCodes = on;
  return previous;
}

bool SetMacroCodes(bool on) {
  bool previous = Filter.MacroCodes;
  Filter.MacroCodes = on;
  return previous;
}

bool BeginUntrustedText() {
  bool previous = UntrustedText;
  Filter.UntrustedText = true;
  return previous;
}

void EndUntrustedText(bool previous) {
  Filter.UntrustedText = previous;
  if (previous) return;
  // A macro begun in the untrusted text, or fed by it, is never completed by
  // what follows: not a command, a file or a hang-up, nor a colour or text
  // code that would eat the next bytes; and no AVATAR sequence still held (a
  // pattern repeat would play the untrusted bytes back). An open backquote
  // code only colours or moves and shows as text once it breaks off.
  EndOpenCodes();
}

void EndOpenCodes() {
  Filter.PendingShow.Clear();
  Filter.PendingCommand.Clear();
  Filter.PendingColour.Clear();
  Filter.PendingText.Clear();
  Filter.CtrlKPending = false;
  Filter.CtrlFPending = false;
  AvatarDropSequence();
}

const std::uint8_t* CodeFilterRunEnds() {
  if (EmbeddedCodes && !Filter.PendingCode.Empty()) return nullptr;
  bool macros = MacroCodes;
  if (macros && MacroPending()) return nullptr;
  // Per setting of the two switches: the backquote ends a run while codes
  // are on, the control characters SingleControl acts on while macros are.
  static constexpr struct Ends {
    std::uint8_t Of[4][256] = {};
    constexpr Ends() {
      for (int setting = 0; setting < 4; ++setting) {
        if (setting & 1) Of[setting][static_cast<std::uint8_t>(Backquote)] = 1;
        if (setting & 2)
          for (std::uint8_t c : {1, 6, 7, 11, 12, 23, 24, 26}) Of[setting][c] = 1;
      }
    }
  } RunEnds;
  return RunEnds.Of[(EmbeddedCodes ? 1 : 0) | (macros ? 2 : 0)];
}

CountedString MacroExpansion(std::uint8_t lead, std::uint8_t ch) {
  if (lead == CtrlF) return LookUp(CtrlFTable, CtrlFIndex, ch);
  if (lead == CtrlK) return LookUp(CtrlKTable, CtrlKIndex, ch);
  return {};
}

void ResetCodeFilter() {
  FilterState fresh;
  fresh.EmbeddedCodes = Filter.EmbeddedCodes;
  fresh.MacroCodes = Filter.MacroCodes;
  fresh.UntrustedText = Filter.UntrustedText;
  Filter = fresh;
}

void ResetCodes() { Filter = FilterState{}; }

}  // namespace terminal
