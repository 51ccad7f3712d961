#include "runtime/host/screen.h"

#include "runtime/host/console.h"

namespace {

struct ScreenState {
  std::uint8_t ScreenMemory[ScreenBytes] = {};
  std::uint8_t CurrentAttr = 0x07;
  std::uint32_t ScreenGeneration = 0;
  ScreenRect Window{1, 1, ScreenColumns, ScreenRows};
  int Column = 1;  // absolute, 1-based
  int Row = 1;
  bool WrapPending = false;
};
ScreenState Screen;

}  // namespace

std::uint8_t (&ScreenMemory)[ScreenBytes] = Screen.ScreenMemory;
std::uint8_t& CurrentAttr = Screen.CurrentAttr;
std::uint32_t& ScreenGeneration = Screen.ScreenGeneration;

namespace {

std::uint8_t* CellPtr(int column, int row) { return &ScreenMemory[row * 160 + column * 2]; }

void FillRow(int row, int fromColumn, int toColumn, std::uint8_t attr) {
  for (int c = fromColumn; c <= toColumn; ++c) {
    std::uint8_t* cell = CellPtr(c, row);
    cell[0] = ' ';
    cell[1] = attr;
  }
}

// Scrolls rows top..bottom (zero-based) of the window's columns up by one.
void ScrollUp(int top, int bottom) {
  const ScreenRect& w = Screen.Window;
  int width = (w.Right - w.Left + 1) * 2;
  for (int r = top; r < bottom; ++r) __builtin_memmove(CellPtr(w.Left - 1, r), CellPtr(w.Left - 1, r + 1), width);
  FillRow(bottom, w.Left - 1, w.Right - 1, CurrentAttr);
}

void ScrollDown(int top, int bottom) {
  const ScreenRect& w = Screen.Window;
  int width = (w.Right - w.Left + 1) * 2;
  for (int r = bottom; r > top; --r) __builtin_memmove(CellPtr(w.Left - 1, r), CellPtr(w.Left - 1, r - 1), width);
  FillRow(top, w.Left - 1, w.Right - 1, CurrentAttr);
}

void Touch() { ++ScreenGeneration; }

}  // namespace

ScreenRect ScreenWindow() { return Screen.Window; }

void ScreenSetWindow(int left, int top, int right, int bottom) {
  if (left < 1 || top < 1 || right > ScreenColumns || bottom > ScreenRows || left > right || top > bottom) return;
  Screen.Window = {static_cast<std::uint8_t>(left), static_cast<std::uint8_t>(top), static_cast<std::uint8_t>(right),
                   static_cast<std::uint8_t>(bottom)};
  Screen.Column = left;
  Screen.Row = top;
  Screen.WrapPending = false;
  Touch();
}

void ScreenGotoXY(int column, int row) {
  const ScreenRect& w = Screen.Window;
  int c = w.Left + column - 1;
  int r = w.Top + row - 1;
  if (column < 1 || row < 1 || c > w.Right || r > w.Bottom) return;
  Screen.Column = c;
  Screen.Row = r;
  Screen.WrapPending = false;
  Touch();
}

int ScreenWhereX() { return Screen.Column - Screen.Window.Left + 1; }
int ScreenWhereY() { return Screen.Row - Screen.Window.Top + 1; }
int ScreenCursorColumn() { return Screen.Column; }
int ScreenCursorRow() { return Screen.Row; }
bool ScreenWrapPending() { return Screen.WrapPending; }

void ScreenWriteChar(std::uint8_t ch) {
  const ScreenRect& w = Screen.Window;
  if (ch == 7) {
    ConsoleBell();
    return;
  }
  Screen.WrapPending = false;
  switch (ch) {
    case 8:
      if (Screen.Column > w.Left) --Screen.Column;
      break;
    case 13: Screen.Column = w.Left; break;
    case 10:
      if (Screen.Row < w.Bottom) ++Screen.Row;
      else ScrollUp(w.Top - 1, w.Bottom - 1);
      break;
    default: {
      std::uint8_t* cell = CellPtr(Screen.Column - 1, Screen.Row - 1);
      cell[0] = ch;
      cell[1] = CurrentAttr;
      if (++Screen.Column > w.Right) {
        Screen.Column = w.Left;
        Screen.WrapPending = true;
        if (Screen.Row < w.Bottom) ++Screen.Row;
        else ScrollUp(w.Top - 1, w.Bottom - 1);
      }
    }
  }
  Touch();
}

void ScreenWrite(std::string_view text) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  for (std::size_t i = 0; i < text.size();) {
    // Glyphs that stay short of the window's last column go straight into
    // their cells: what ScreenWriteChar does for each, without its cases.
    std::size_t room = static_cast<std::size_t>(Screen.Window.Right - Screen.Column);
    std::size_t end = text.size() - i < room ? text.size() : i + room;
    std::uint8_t* cell = CellPtr(Screen.Column - 1, Screen.Row - 1);
    std::size_t k = i;
    for (; k < end; ++k, cell += 2) {
      std::uint8_t ch = bytes[k];
      if (ch == 7 || ch == 8 || ch == 10 || ch == 13) break;
      cell[0] = ch;
      cell[1] = CurrentAttr;
    }
    if (k > i) {
      Screen.Column += static_cast<int>(k - i);
      Screen.WrapPending = false;
      Touch();
      i = k;
      continue;
    }
    ScreenWriteChar(bytes[i++]);
  }
}

void ScreenClearWindow() {
  const ScreenRect& w = Screen.Window;
  for (int r = w.Top - 1; r < w.Bottom; ++r) FillRow(r, w.Left - 1, w.Right - 1, CurrentAttr);
  Screen.Column = w.Left;
  Screen.Row = w.Top;
  Screen.WrapPending = false;
  Touch();
}

void ScreenClearEol() {
  FillRow(Screen.Row - 1, Screen.Column - 1, Screen.Window.Right - 1, CurrentAttr);
  Touch();
}

void ScreenInsertLine() {
  ScrollDown(Screen.Row - 1, Screen.Window.Bottom - 1);
  Touch();
}

void ScreenDeleteLine() {
  ScrollUp(Screen.Row - 1, Screen.Window.Bottom - 1);
  Touch();
}

void ScreenPutCell(int column, int row, std::uint8_t ch, std::uint8_t attr) {
  if (column < 0 || column >= ScreenColumns || row < 0 || row >= ScreenRows) return;
  std::uint8_t* cell = CellPtr(column, row);
  cell[0] = ch;
  cell[1] = attr;
  Touch();
}

std::uint8_t ScreenCharAt(int column, int row) { return *CellPtr(column, row); }
std::uint8_t ScreenAttrAt(int column, int row) { return CellPtr(column, row)[1]; }

void ScreenReset() {
  // The presenter tells a change by the generation, so it only goes on.
  std::uint32_t generation = ScreenGeneration;
  Screen = ScreenState{};
  ScreenGeneration = generation;
  for (int r = 0; r < ScreenRows; ++r) FillRow(r, 0, ScreenColumns - 1, 0x07);
  Touch();
}
