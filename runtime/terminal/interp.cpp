// The local ANSI/AVATAR interpreter. AvatarStep collects AVATAR/0 commands in
// the door's output, acts on them locally and hands them back for the
// output device to send to the caller;
// AnsiRender draws every byte sent to the caller on the local screen as an
// ANSI terminal would. Both keep CurrentAttr and RemoteAttr in step with
// colour changes made inside the text. Owns the interpreter state.
#include "runtime/terminal/interp.h"

#include "runtime/host/exit.h"
#include "runtime/host/screen.h"
#include "runtime/records/exitinfo.h"
#include "runtime/terminal/termstate.h"

namespace terminal {

[[maybe_unused]] constexpr std::uint16_t KestraModule = 0x0033;

namespace {

constexpr int MaxParams = 100;
// The repeat-pattern command is 4 bytes plus a pattern of up to 255: held
// whole, so every declared pattern length works.
constexpr std::size_t SequenceCapacity = 4 + 255;

struct InterpState {
  std::uint8_t Sequence[SequenceCapacity];
  std::size_t SequenceLength = 0;

  bool AnsiEscape = false;
  int ParamCount = 0;
  // 1-based; slot 101 takes the digits of parameters past the hundredth,
  // which are read and dropped.
  std::uint8_t Params[MaxParams + 2] = {};
  std::uint8_t SavedColumn = 0;
  std::uint8_t SavedRow = 0;
};
InterpState Interp;

int LastUsableRow() { return records::ExitInfo.StatusLinePage < 10 ? 23 : 25; }

// ------------------------------------------------------------- area operations

// Scrolls the area (1-based corners) by n lines, up or down.
void ScrollArea(bool up, int n, int top, int left, int bottom, int right) {
  if (top == 0) top = 1;
  if (left == 0) left = 1;
  if (bottom == 0) bottom = 1;
  if (right == 0) right = 1;
  if (left > 80) left = 80;
  if (right > 80) right = 80;
  int last = LastUsableRow();
  if (top > last) top = last;
  if (bottom > last) bottom = last;
  // Inverted corners describe no area: nothing scrolls.
  if (left > right || top > bottom) return;

  ScreenRect window = ScreenWindow();
  int column = ScreenCursorColumn();
  int row = ScreenCursorRow();
  ScreenSetWindow(left, top, right, bottom);
  int height = bottom - top + 1;
  // Scrolling by the area's height or more leaves it blank either way.
  int lines = n > height ? height : n;
  if (n == 0) {
    ScreenClearWindow();
  } else if (up) {
    ScreenGotoXY(1, height);
    for (int i = 0; i < lines; ++i) ScreenWriteChar('\n');
  } else {
    ScreenGotoXY(1, 1);
    for (int i = 0; i < lines; ++i) ScreenInsertLine();
  }
  ScreenSetWindow(window.Left, window.Top, window.Right, window.Bottom);
  ScreenGotoXY(column - window.Left + 1, row - window.Top + 1);
}

// Fills rows x columns cells from the cursor, cut at column 80 and the last
// usable row; the cursor stays.
void FillArea(std::uint8_t attr, std::uint8_t ch, int rows, int columns) {
  ScreenSetAttr(attr);
  SetRemoteAttr(attr);
  int left = ScreenCursorColumn();
  int top = ScreenCursorRow();
  int right = left + columns - 1;
  int bottom = top + rows - 1;
  if (right > 80) right = 80;
  int last = LastUsableRow();
  if (bottom > last) bottom = last;
  for (int r = top; r <= bottom; ++r)
    for (int c = left; c <= right; ++c) ScreenPutCell(c - 1, r - 1, ch, attr);
}

void DeleteCharacter() {
  int row = ScreenCursorRow() - 1;
  for (int c = ScreenCursorColumn() - 1; c < 79; ++c)
    ScreenPutCell(c, row, ScreenCharAt(c + 1, row), ScreenAttrAt(c + 1, row));
  ScreenPutCell(79, row, ' ', RemoteAttr);
}

// Insert mode: the row from the cursor moves one cell right, column 80 is lost.
void ShiftRowRight() {
  int row = ScreenCursorRow() - 1;
  int from = ScreenCursorColumn() - 1;
  for (int c = 79; c > from; --c) ScreenPutCell(c, row, ScreenCharAt(c - 1, row), ScreenAttrAt(c - 1, row));
}

// ------------------------------------------------------------- AVATAR commands

using AvatarAction = void (*)(const std::uint8_t* seq);

void AvSetAttr(const std::uint8_t* seq) {
  ScreenSetAttr(seq[2] & 0x7F);
  SetRemoteAttr(CurrentAttr);
}
void AvBlinkOn(const std::uint8_t*) {
  ScreenSetAttr(CurrentAttr | 0x80);
  SetRemoteAttr(CurrentAttr);
}
void AvUp(const std::uint8_t*) { ScreenGotoXY(ScreenWhereX(), ScreenWhereY() - 1); }
void AvDown(const std::uint8_t*) { ScreenGotoXY(ScreenWhereX(), ScreenWhereY() + 1); }
void AvLeft(const std::uint8_t*) { ScreenGotoXY(ScreenWhereX() - 1, ScreenWhereY()); }
void AvRight(const std::uint8_t*) { ScreenGotoXY(ScreenWhereX() + 1, ScreenWhereY()); }
void AvClearEol(const std::uint8_t*) { ScreenClearEol(); }
void AvGoto(const std::uint8_t* seq) { ScreenGotoXY(seq[3], seq[2]); }
void AvInsertOn(const std::uint8_t*) { SetAvatarInsert(true); }
void AvScrollUp(const std::uint8_t* s) { ScrollArea(true, s[2], s[3], s[4], s[5], s[6]); }
void AvScrollDown(const std::uint8_t* s) { ScrollArea(false, s[2], s[3], s[4], s[5], s[6]); }
void AvClearArea(const std::uint8_t* s) { FillArea(s[2] & 0x7F, ' ', s[3], s[4]); }
void AvInitArea(const std::uint8_t* s) { FillArea(s[2], s[3], s[4], s[5]); }
void AvDeleteChar(const std::uint8_t*) { DeleteCharacter(); }

struct AvatarRow {
  std::uint8_t Command;  // the byte after 0x16
  std::uint8_t Length;   // complete at this many bytes
  bool KeepsInsert;      // insert mode survives the command
  AvatarAction Action;
};

// The 0x16 commands; repeat-pattern (0x19) has a length given by its third byte.
constexpr AvatarRow AvatarTable[] = {
    {0x01, 3, false, AvSetAttr},  {0x02, 2, false, AvBlinkOn},    {0x03, 2, false, AvUp},
    {0x04, 2, false, AvDown},     {0x05, 2, false, AvLeft},       {0x06, 2, false, AvRight},
    {0x07, 2, false, AvClearEol}, {0x08, 4, false, AvGoto},       {0x09, 2, true, AvInsertOn},
    {0x0A, 7, false, AvScrollUp}, {0x0B, 7, false, AvScrollDown}, {0x0C, 5, false, AvClearArea},
    {0x0D, 6, false, AvInitArea}, {0x0E, 2, false, AvDeleteChar},
};

// The rows by the byte after 0x16: row number + 1, 0 for no command.
constexpr struct AvatarRows {
  std::uint8_t Row[256] = {};
  constexpr AvatarRows() {
    for (std::size_t i = 0; i < sizeof AvatarTable / sizeof AvatarTable[0]; ++i)
      Row[AvatarTable[i].Command] = static_cast<std::uint8_t>(i + 1);
  }
} AvatarIndex;

const AvatarRow* FindAvatarRow(std::uint8_t command) {
  std::uint8_t row = AvatarIndex.Row[command];
  return row != 0 ? &AvatarTable[row - 1] : nullptr;
}

// The pattern goes to the output device, which writes it; the sequence is
// emptied first, so those writes treat the pattern afresh.
void RepeatPattern(const std::uint8_t* seq, std::size_t length, AvatarEffect& effect) {
  std::size_t n = seq[2];
  std::uint8_t times = seq[length - 1];
  Interp.SequenceLength = 0;
  if (n == 0 || times == 0) return;
  effect.Pattern.Assign(std::string_view(reinterpret_cast<const char*>(seq + 3), n));
  effect.PatternTimes = times;
}

void SendSequence(AvatarEffect& effect) {
  effect.Send.Assign(std::string_view(reinterpret_cast<const char*>(Interp.Sequence), Interp.SequenceLength));
}

// What a complete sequence does locally: a clear, a repeated character or a
// 0x16 command of the table.
void ActOn(const std::uint8_t* seq) {
  if (seq[0] == 0x0C) {
    ScreenSetAttr(0x03);
    SetRemoteAttr(0x03);
    ScreenClearWindow();
    SetAvatarInsert(false);
  } else if (seq[0] == 0x19) {
    // Written as plain text: no ANSI, no insert mode.
    ScreenWriteRepeated(seq[1], seq[2]);
  } else {
    const AvatarRow* row = FindAvatarRow(seq[1]);
    row->Action(seq);
    if (!row->KeepsInsert) SetAvatarInsert(false);
  }
}

// The collected sequence, complete: acted on, its bytes for the caller (the
// clear with the colour it leaves in front), and emptied.
void ActOnSequence(AvatarEffect& effect) {
  ActOn(Interp.Sequence);
  if (Interp.Sequence[0] == 0x0C) effect.Send.Assign("\x16\x01\x03\x0C");
  else SendSequence(effect);
  Interp.SequenceLength = 0;
}

// ------------------------------------------------------------- ANSI finals

int ParamOr1() { return Interp.ParamCount == 0 ? 1 : Interp.Params[1]; }
int Param(int i) { return Interp.Params[i]; }

void CsiUp() {
  int n = ParamOr1();
  if (n < ScreenWhereY()) ScreenGotoXY(ScreenWhereX(), ScreenWhereY() - n);
}
void CsiDown() { ScreenGotoXY(ScreenWhereX(), ScreenWhereY() + ParamOr1()); }
void CsiRight() { ScreenGotoXY(ScreenWhereX() + ParamOr1(), ScreenWhereY()); }
void CsiLeft() {
  int n = ParamOr1();
  if (n < ScreenWhereX()) ScreenGotoXY(ScreenWhereX() - n, ScreenWhereY());
}
void CsiPosition() {
  int row = Param(1) == 0 ? 1 : Param(1);
  int column = Param(2) == 0 ? 1 : Param(2);
  ScreenGotoXY(column, row);
}
void CsiErase() {
  if (Param(1) == 2) ScreenClearWindow();
}
void CsiEraseLine() { ScreenClearEol(); }

// Inserting or deleting more lines than the window holds ends the same way.
int LineCount() {
  ScreenRect w = ScreenWindow();
  int n = ParamOr1();
  int height = w.Bottom - w.Top + 1;
  return n > height ? height : n;
}
void CsiInsertLines() {
  for (int i = LineCount(); i > 0; --i) ScreenInsertLine();
}
void CsiDeleteLines() {
  for (int i = LineCount(); i > 0; --i) ScreenDeleteLine();
}
void CsiSave() {
  Interp.SavedColumn = static_cast<std::uint8_t>(ScreenWhereX());
  Interp.SavedRow = static_cast<std::uint8_t>(ScreenWhereY());
}
void CsiRestore() { ScreenGotoXY(Interp.SavedColumn, Interp.SavedRow); }
void CsiNothing() {}

// What one select-graphic-rendition parameter does to the attribute: the
// bits it keeps, the bits it sets, and those it takes from the caller's
// attribute. A table, as text changes colour at almost every sequence.
struct SgrEffect {
  std::uint8_t Keep = 0xFF;
  std::uint8_t Set = 0;
  std::uint8_t FromRemote = 0;
};

constexpr struct SgrEffects {
  SgrEffect Of[256];
  constexpr SgrEffects() {
    for (int c = 0; c < 8; ++c) {
      Of[30 + c] = {0xF8, ColourMap[c], 0};
      Of[40 + c] = {0x8F, static_cast<std::uint8_t>(ColourMap[c] << 4), 0};
    }
    Of[0] = Of[27] = {0, 0x07, 0};
    Of[1] = {0xFF, 0x08, 0};
    Of[2] = Of[22] = {0xF7, 0, 0};
    Of[4] = {0x70, 0x01, 0};
    Of[5] = {0xFF, 0x80, 0};
    Of[7] = {0, 0x70, 0};
    Of[8] = {0, 0, 0};
    Of[24] = {0x70, 0x07, 0};
    Of[25] = {0x70, 0, 0x0F};
  }
} Sgr;

void CsiGraphics() {
  int count = Interp.ParamCount > MaxParams ? MaxParams : Interp.ParamCount;
  std::uint8_t attr = CurrentAttr;
  const std::uint8_t remote = RemoteAttr;
  auto apply = [&](std::uint8_t p) {
    const SgrEffect& e = Sgr.Of[p];
    attr = static_cast<std::uint8_t>((attr & e.Keep) | e.Set | (remote & e.FromRemote));
  };
  if (count == 0) apply(0);
  for (int i = 1; i <= count; ++i) apply(Interp.Params[i]);
  ScreenSetAttr(attr);
  // The caller's terminal took the same sequence.
  SetRemoteAttr(CurrentAttr);
}

struct FinalRow {
  std::uint8_t Final;
  void (*Action)();
};

constexpr FinalRow FinalTable[] = {
    {'A', CsiUp},       {'B', CsiDown},    {'C', CsiRight},     {'D', CsiLeft},        {'H', CsiPosition},
    {'f', CsiPosition}, {'J', CsiErase},   {'K', CsiEraseLine}, {'L', CsiInsertLines}, {'M', CsiDeleteLines},
    {'m', CsiGraphics}, {'s', CsiSave},    {'u', CsiRestore},   {'n', CsiNothing},     {'R', CsiNothing},
    {0x40, CsiNothing}, {'P', CsiNothing}, {'h', CsiNothing},   {'l', CsiNothing},
};

constexpr struct FinalActions {
  void (*Of[256])() = {};
  constexpr FinalActions() {
    for (const FinalRow& row : FinalTable) Of[row.Final] = row.Action;
  }
} Finals;

// A parameter byte of a sequence (a digit or ";"), with count the parameters
// so far; false for any other byte. A value that would pass 255 abandons the
// sequence.
bool ParameterByte(std::uint8_t b, int& count) {
  if (b >= '0' && b <= '9') {
    if (count == 0) count = 1;
    std::uint8_t& p = Interp.Params[count];
    int digit = b - '0';
    if (p < 25 || (p == 25 && digit < 6)) p = static_cast<std::uint8_t>(p * 10 + digit);
    else Interp.AnsiEscape = false;
    return true;
  }
  if (b == ';') {
    if (count == 0) count = 1;
    if (count <= MaxParams) ++count;
    Interp.Params[count] = 0;
    return true;
  }
  return false;
}

// A byte that ends a sequence (no "[" and no parameter byte).
[[gnu::always_inline]] inline void FinalByte(std::uint8_t b) {
  Interp.AnsiEscape = false;
  if (Finals.Of[b]) Finals.Of[b]();
}

void EscapeByte(std::uint8_t b) {
  if (b == '[') {
    // A parameter's slot is cleared as the count reaches it; the first two are
    // read even when the sequence gives fewer.
    Interp.ParamCount = 0;
    Interp.Params[1] = Interp.Params[2] = 0;
    return;
  }
  if (ParameterByte(b, Interp.ParamCount)) return;
  FinalByte(b);
}

// The bytes that start an AVATAR sequence.
constexpr struct AvatarLeads {
  std::uint8_t Is[256] = {};
  constexpr AvatarLeads() { Is[0x0C] = Is[0x16] = Is[0x19] = 1; }
} Leads;

}  // namespace

CountedString AvatarStep(std::uint8_t b, AvatarEffect& effect) {
  CountedString result;
  if (Interp.SequenceLength == 0 && !Leads.Is[b]) {
    result.Append(static_cast<char>(b));
    return result;
  }
  std::uint8_t* seq = Interp.Sequence;
  seq[Interp.SequenceLength++] = b;
  std::size_t length = Interp.SequenceLength;

  if (seq[0] == 0x0C || (seq[0] == 0x19 && length == 3)) {
    ActOnSequence(effect);
    return result;
  }
  if (seq[0] == 0x19) return result;
  // 0x16 commands.
  if (length == 1) return result;
  if (seq[1] == 0x19) {
    if (length < 3 || length < static_cast<std::size_t>(seq[2]) + 4) return result;
    RepeatPattern(seq, length, effect);
    return result;
  }
  const AvatarRow* row = FindAvatarRow(seq[1]);
  if (row == nullptr) {
    // Not an AVATAR command: both bytes go on as text.
    result.Append(static_cast<char>(seq[0]));
    result.Append(static_cast<char>(seq[1]));
    Interp.SequenceLength = 0;
    return result;
  }
  if (length < row->Length) return result;
  ActOnSequence(effect);
  return result;
}

namespace {

// The length of the whole command at the start of bytes; 0 when none is.
std::size_t WholeCommandLength(const std::uint8_t* bytes, std::size_t count) {
  if (count < 2) return 0;
  std::size_t length = 0;
  if (bytes[0] == 0x19) {
    length = 3;
  } else if (bytes[0] == 0x16) {
    const AvatarRow* row = FindAvatarRow(bytes[1]);
    if (row == nullptr) return 0;
    length = row->Length;
  }
  return length <= count ? length : 0;
}

}  // namespace

std::size_t AvatarWholeCommands(const std::uint8_t* bytes, std::size_t count) {
  if (Interp.SequenceLength != 0) return 0;
  // Art puts commands back to back: each is acted on as if it came alone.
  std::size_t done = 0;
  while (std::size_t length = WholeCommandLength(bytes + done, count - done)) {
    ActOn(bytes + done);
    done += length;
  }
  return done;
}

void AnsiRender(std::uint8_t b) {
  if (b == 0x1B) {
    Interp.AnsiEscape = true;
    return;
  }
  if (Interp.AnsiEscape) {
    EscapeByte(b);
    return;
  }
  if (AvatarInsert && !(b >= 0x07 && b <= 0x0A) && b != 0x0D) ShiftRowRight();
  ScreenWriteChar(b);
}

void AvatarDropSequence() { Interp.SequenceLength = 0; }

const std::uint8_t* AvatarRunEnds() { return Interp.SequenceLength != 0 ? nullptr : Leads.Is; }

namespace {

// A sequence from its ESC, as EscapeByte takes it byte by byte, with the
// parameter count kept at hand; returns the bytes it took. One that goes on
// past the bytes is left open for the next ones.
std::size_t Sequence(const std::uint8_t* bytes, std::size_t count) {
  Interp.AnsiEscape = true;
  std::size_t i = 1;
  if (i == count || bytes[i] != '[') return i;
  int params = 0;
  Interp.Params[1] = Interp.Params[2] = 0;
  for (++i; i < count; ++i) {
    std::uint8_t b = bytes[i];
    if (ParameterByte(b, params)) {
      if (Interp.AnsiEscape) continue;
      ++i;  // abandoned at this digit
      break;
    }
    // Anything else (ESC and "[" too) the byte-by-byte way, with the count as it stands.
    Interp.ParamCount = params;
    if (b == '[') EscapeByte(b);
    else if (b != 0x1B) FinalByte(b);
    return i + 1;
  }
  Interp.ParamCount = params;
  return i;
}

}  // namespace

void AnsiRenderText(const std::uint8_t* bytes, std::size_t count) {
  for (std::size_t i = 0; i < count;) {
    if (Interp.AnsiEscape) {
      // A sequence byte by byte up to its end; an ESC inside it changes nothing.
      do {
        std::uint8_t b = bytes[i++];
        if (b != 0x1B) EscapeByte(b);
      } while (i < count && Interp.AnsiEscape);
      continue;
    }
    if (bytes[i] == 0x1B) {
      i += Sequence(bytes + i, count - i);
      continue;
    }
    // Insert mode goes byte by byte; plain text is drawn as a whole.
    if (AvatarInsert) AnsiRender(bytes[i++]);
    else i += ScreenWriteUntil(bytes + i, count - i, 0x1B);
  }
}

void ResetInterpreter() {
  Interp = InterpState{};
  SetAvatarInsert(false);
}

}  // namespace terminal
