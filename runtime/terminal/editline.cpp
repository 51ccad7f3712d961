// The line input editor: one line of text typed or corrected inside a
// fixed-width field, drawn through the door output so both sides see it.
#include "runtime/terminal/editline.h"

#include <string>

#include "runtime/base/pckeys.h"
#include "runtime/host/screen.h"
#include "runtime/terminal/codes.h"
#include "runtime/terminal/keys.h"
#include "runtime/terminal/output.h"
#include "runtime/terminal/termstate.h"

namespace terminal {

[[maybe_unused]] constexpr std::uint16_t KestraModule = 0x0036;

namespace {

struct EditLineState {
  bool EditInsertMode = true;
  bool EditClearFirst = true;
  bool EditCursorAtEnd = true;
};
EditLineState EditState;

}  // namespace

const bool& EditInsertMode = EditState.EditInsertMode;
const bool& EditClearFirst = EditState.EditClearFirst;
const bool& EditCursorAtEnd = EditState.EditCursorAtEnd;

void SetEditInsertMode(bool on) { EditState.EditInsertMode = on; }
void SetEditClearFirst(bool on) { EditState.EditClearFirst = on; }
void SetEditCursorAtEnd(bool on) { EditState.EditCursorAtEnd = on; }

CharSet CharRange(int from, int to) {
  CharSet s;
  for (int c = from; c <= to; ++c)
    if (c >= 0 && c < 256) s.set(static_cast<std::size_t>(c));
  return s;
}

CharSet CharsOf(std::initializer_list<int> codes) {
  CharSet s;
  for (int c : codes)
    if (c >= 0 && c < 256) s.set(static_cast<std::size_t>(c));
  return s;
}

namespace {

constexpr std::uint8_t CodeNone = 0;

constexpr std::uint8_t Backquote = 96;

// One call's state.
struct Edit {
  CountedString* Text;
  std::size_t Maximum;
  CharSet Allowed;
  char Fill;
  std::size_t Position;
  bool Insert;
  bool ClearFirst;
  // Where the field starts: cursor moves are made along this row from here,
  // which stays right even when the field's last column made the local
  // cursor wrap.
  int Column;
  int Row;
  // The last column the cursor can stand on (the window's right edge), and
  // the last one the editor writes: a plain terminal cannot come back from
  // a character written in the last column, so there the field stops one
  // short of it on the screen (the text keeps its full length).
  int Edge;
  int LastDrawn;
};

std::size_t Length(const Edit& e) { return e.Text->Length(); }

// The field's column for a position. Behind a field that ends at the right
// edge there is no column: the cursor stays on the last one, over the last
// character, instead of wrapping.
int ColumnOf(const Edit& e, std::size_t position) {
  int column = e.Column + static_cast<int>(position);
  return column > e.Edge ? e.Edge : column;
}

bool Drawn(const Edit& e, std::size_t position) { return e.Column + static_cast<int>(position) <= e.LastDrawn; }

// How many cells the editor writes from the column of position on.
std::size_t Room(const Edit& e, std::size_t position) {
  return Drawn(e, position) ? static_cast<std::size_t>(e.LastDrawn - e.Column + 1) - position : 0;
}

bool PlainCaller() { return DoorActive && !LocalOnly && !AnsiMode && !AvatarMode; }

char CellAt(const Edit& e, std::size_t position) { return position < Length(e) ? (*e.Text)[position] : e.Fill; }

// Writes cells from the cursor, which stands at the column of position; what
// would fall beyond the last column the editor writes is left out.
void Draw(const Edit& e, std::size_t position, std::string_view cells) {
  cells = cells.substr(0, Room(e, position));
  if (!cells.empty()) Write(cells);
}

// Every write that may have reached the right edge is followed by this move,
// so the door sends a full position whatever the caller's terminal did at its
// last column. A plain terminal moves right only by writing, and the door's
// own move would write blanks over the text: the field's cells are written.
void CursorTo(const Edit& e, std::size_t position) {
  int column = ColumnOf(e, position);
  int here = CursorColumn();
  if (PlainCaller() && CursorRow() == e.Row && here >= e.Column && here < column) {
    std::size_t from = static_cast<std::size_t>(here - e.Column);
    std::string cells;
    for (std::size_t p = from; p < from + static_cast<std::size_t>(column - here); ++p) cells += CellAt(e, p);
    Draw(e, from, cells);
  }
  MoveCursor(static_cast<std::uint8_t>(column), static_cast<std::uint8_t>(e.Row));
}

// Ctrl-Y: to behind the text, then rubbed out from its end one character at
// a time (backspace, fill, backspace). A character in the last column of the
// screen is under the cursor already, and its fill is followed by a move.
void EraseAll(Edit& e) {
  CursorTo(e, Length(e));
  std::string rubout;
  for (std::size_t n = Length(e); n > 0; --n) {
    if (ColumnOf(e, n - 1) < ColumnOf(e, n)) rubout += '\b';
    if (!Drawn(e, n - 1)) continue;
    rubout += e.Fill;
    if (ColumnOf(e, n - 1) < e.Edge) {
      rubout += '\b';
      continue;
    }
    Write(rubout);
    rubout.clear();
    CursorTo(e, n - 1);
  }
  if (!rubout.empty()) Write(rubout);
  e.Text->Clear();
  e.Position = 0;
}

// Writes the text from the cursor on and one fill character (over the
// character that went away), then brings the cursor back.
void RedrawTail(Edit& e) {
  std::string tail(e.Text->View().substr(e.Position));
  tail += e.Fill;
  Draw(e, e.Position, tail);
  CursorTo(e, e.Position);
}

void Backspace(Edit& e) {
  if (e.Position == 0) return;
  bool left = ColumnOf(e, e.Position - 1) < ColumnOf(e, e.Position);
  e.Text->Erase(e.Position - 1);
  --e.Position;
  if (left) Write("\b");
  RedrawTail(e);
}

void DeleteUnderCursor(Edit& e) {
  e.Text->Erase(e.Position);  // nothing when the cursor is behind the text
  RedrawTail(e);
}

bool Blank(const Edit& e, std::size_t characterNumber) {  // 1-based
  return (*e.Text)[characterNumber - 1] == ' ';
}

void WordLeft(Edit& e) {
  if (e.Position == 0) return;
  std::size_t t = e.Position - 1;
  while (t > 0 && Blank(e, t + 1)) --t;
  while (t > 0 && !Blank(e, t)) --t;
  e.Position = t;
  CursorTo(e, t);
}

void WordRight(Edit& e) {
  std::size_t length = Length(e);
  if (e.Position >= length) return;
  std::size_t t = e.Position + 1;
  while (t < length && !Blank(e, t + 1)) ++t;
  while (t < length && Blank(e, t + 1)) ++t;
  e.Position = t;
  CursorTo(e, t);
}

bool Fits(const Edit& e) {
  if (e.Maximum == 0) return false;
  if (e.ClearFirst) return true;
  return e.Position < e.Maximum && (!e.Insert || Length(e) < e.Maximum);
}

std::uint8_t TypeCharacter(Edit& e, std::uint8_t key, const CharSet& exits) {
  if (!e.Allowed.test(key) || !Fits(e)) {
    if (!exits.test(key)) Write("\a");
    return key;
  }
  if (e.ClearFirst) EraseAll(e);
  char ch = static_cast<char>(key);
  if (e.Insert) {
    e.Text->Insert(e.Position, std::string_view(&ch, 1));
    Draw(e, e.Position, e.Text->View().substr(e.Position));
  } else {
    if (e.Position < Length(e)) e.Text->At(e.Position) = ch;
    else e.Text->Append(ch);
    Draw(e, e.Position, std::string_view(&ch, 1));
  }
  ++e.Position;
  CursorTo(e, e.Position);
  return e.Position == e.Maximum ? EditExitFieldFull : key;
}

std::uint8_t PlainKey(Edit& e, std::uint8_t key, const CharSet& exits) {
  switch (key) {
    case KeyCtrlY: EraseAll(e); return key;
    case KeyCtrlV: e.Insert = !e.Insert; return key;
    case KeyBackspace: Backspace(e); return key;
    default: return TypeCharacter(e, key, exits);
  }
}

// Extended keys; each returns the exit code it sets, or CodeNone.
using ExtendedAction = std::uint8_t (*)(Edit& e);

struct ExtendedRow {
  std::uint8_t Code;
  ExtendedAction Action;
};

constexpr ExtendedRow ExtendedKeys[] = {
    {ScanHome,
     [](Edit& e) -> std::uint8_t {
       e.Position = 0;
       CursorTo(e, 0);
       return CodeNone;
     }},
    {ScanEnd,
     [](Edit& e) -> std::uint8_t {
       e.Position = Length(e);
       CursorTo(e, e.Position);
       return CodeNone;
     }},
    {ScanLeft,
     [](Edit& e) -> std::uint8_t {
       if (e.Position == 0) return EditExitLeftAtStart;
       --e.Position;
       CursorTo(e, e.Position);
       return CodeNone;
     }},
    {ScanRight,
     [](Edit& e) -> std::uint8_t {
       if (e.Position >= Length(e)) return EditExitRightAtEnd;
       ++e.Position;
       CursorTo(e, e.Position);
       return CodeNone;
     }},
    {ScanUp, [](Edit&) -> std::uint8_t { return EditExitUp; }},
    {ScanDown, [](Edit&) -> std::uint8_t { return EditExitDown; }},
    {ScanShiftTab, [](Edit&) -> std::uint8_t { return EditExitShiftTab; }},
    {ScanIns,
     [](Edit& e) -> std::uint8_t {
       e.Insert = !e.Insert;
       return CodeNone;
     }},
    {ScanDel,
     [](Edit& e) -> std::uint8_t {
       DeleteUnderCursor(e);
       return CodeNone;
     }},
    {ScanCtrlLeft,
     [](Edit& e) -> std::uint8_t {
       WordLeft(e);
       return CodeNone;
     }},
    {ScanCtrlRight,
     [](Edit& e) -> std::uint8_t {
       WordRight(e);
       return CodeNone;
     }},
};

// An extended key without an exit code of its own gives its scan code when
// that lies in 1..5 (a caller's 0x00 0x02 moves on like cursor down), and 0
// otherwise (the editing keys and the keys the editor does not know).
std::uint8_t ExtendedKey(Edit& e, std::uint8_t code) {
  for (const ExtendedRow& row : ExtendedKeys)
    if (row.Code == code) return row.Action(e);
  return code >= EditExitUp && code <= EditExitRightAtEnd ? code : CodeNone;
}

}  // namespace

std::uint8_t EditLine(CountedString& text, std::uint8_t maximum, const CharSet& allowed, const CharSet& exits,
                      char fill) {
  ScreenRect window = ScreenWindow();
  int edge = window.Right - window.Left + 1;
  Edit e{&text,
         maximum,
         allowed,
         fill,
         0,
         EditInsertMode,
         EditClearFirst,
         CursorColumn(),
         CursorRow(),
         edge,
         PlainCaller() ? edge - 1 : edge};
  // A typed backquote would start an embedded code in everything that shows this text later.
  if (EmbeddedCodes) e.Allowed.reset(Backquote);
  if (text.Length() > maximum) text.SetLength(maximum);

  Draw(e, 0, text.View());
  std::size_t fills = maximum - text.Length();
  std::size_t room = Room(e, text.Length());
  RepeatChar(fill, static_cast<std::uint8_t>(fills < room ? fills : room));
  e.Position = EditCursorAtEnd ? text.Length() : 0;
  CursorTo(e, e.Position);

  for (;;) {
    std::uint8_t key = GetKey();
    std::uint8_t code = key != 0 ? PlainKey(e, key, exits) : ExtendedKey(e, GetKey());
    e.ClearFirst = false;
    if (exits.test(code)) return code;
  }
}

void ResetEditLine() { EditState = EditLineState{}; }

}  // namespace terminal
