#include "runtime/host/screen.h"

#include <array>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

constexpr std::array<std::uint16_t, ScreenRows> RowsInOrder() {
  std::array<std::uint16_t, ScreenRows> rows{};
  for (int r = 0; r < ScreenRows; ++r) rows[r] = static_cast<std::uint16_t>(r * ScreenColumns * 2);
  return rows;
}

struct ScreenState {
  std::uint8_t Cells[ScreenBytes] = {};
  // Room for a store of sixteen cells from the last one (see PutGlyphs).
  std::uint8_t Spare[32] = {};
  // Where each shown row is kept, in bytes from the first cell. A full-width
  // scroll turns these instead of moving the rows; ScreenCells puts the rows
  // back in order before anyone outside reads the cells.
  std::array<std::uint16_t, ScreenRows> RowAt = RowsInOrder();
  bool Turned = false;
  std::uint8_t CurrentAttr = 0x07;
  std::uint32_t ScreenGeneration = 0;
  ScreenRect Window{1, 1, ScreenColumns, ScreenRows};
  int Column = 1;  // absolute, 1-based
  int Row = 1;
  bool WrapPending = false;
};
ScreenState Screen;

// Wiring, not state: a reset leaves it.
const ScreenViewer* Viewer = nullptr;

}  // namespace

const std::uint8_t& CurrentAttr = Screen.CurrentAttr;
const std::uint32_t& ScreenGeneration = Screen.ScreenGeneration;

namespace {

std::uint8_t* CellPtr(int column, int row) { return &Screen.Cells[Screen.RowAt[row] + column * 2]; }

// Puts the rows back where they are shown.
void Unturn() {
  if (!Screen.Turned) return;
  std::uint8_t ordered[ScreenBytes];
  for (int r = 0; r < ScreenRows; ++r) std::memcpy(ordered + r * 160, Screen.Cells + Screen.RowAt[r], 160);
  std::memcpy(Screen.Cells, ordered, ScreenBytes);
  Screen.RowAt = RowsInOrder();
  Screen.Turned = false;
}

// Cells fromColumn..toColumn (zero-based) of a row get ch in attr.
void FillCells(int row, int fromColumn, int toColumn, std::uint8_t ch, std::uint8_t attr) {
  if (toColumn < fromColumn) return;
  std::uint8_t* cell = CellPtr(fromColumn, row);
  int n = toColumn - fromColumn + 1;
#if defined(__SSE2__)
  // Eight cells at a time, the last eight stored over what the others left:
  // no byte-by-byte end after a row cut at any column.
  if (n >= 8) {
    const __m128i cells = _mm_set1_epi16(static_cast<short>(ch | attr << 8));
    std::uint8_t* last = cell + 2 * (n - 8);
    for (; cell < last; cell += 16) _mm_storeu_si128(reinterpret_cast<__m128i*>(cell), cells);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(last), cells);
    return;
  }
#endif
  for (; n > 0; --n, cell += 2) {
    cell[0] = ch;
    cell[1] = attr;
  }
}

void FillRow(int row, int fromColumn, int toColumn, std::uint8_t attr) {
  FillCells(row, fromColumn, toColumn, ' ', attr);
}

// A window as wide as the screen holds its rows back to back: they move at once.
bool FullWidth(const ScreenRect& w) { return w.Left == 1 && w.Right == ScreenColumns; }

// Scrolls rows top..bottom (zero-based) of the window's columns up by one.
// A full-width scroll turns the rows' places by one instead of moving the
// rows (a text scrolls at every line once it reaches the bottom: moving them
// each time would cost more than drawing the line).
void ScrollUp(int top, int bottom) {
  const ScreenRect& w = Screen.Window;
  int width = (w.Right - w.Left + 1) * 2;
  if (FullWidth(w) && bottom > top) {
    std::uint16_t* rows = Screen.RowAt.data();
    std::uint16_t first = rows[top];
    std::memmove(rows + top, rows + top + 1, (bottom - top) * sizeof *rows);
    rows[bottom] = first;
    Screen.Turned = true;
  } else {
    for (int r = top; r < bottom; ++r) __builtin_memmove(CellPtr(w.Left - 1, r), CellPtr(w.Left - 1, r + 1), width);
  }
  FillRow(bottom, w.Left - 1, w.Right - 1, CurrentAttr);
}

void ScrollDown(int top, int bottom) {
  const ScreenRect& w = Screen.Window;
  int width = (w.Right - w.Left + 1) * 2;
  Unturn();
  if (FullWidth(w) && bottom > top) __builtin_memmove(CellPtr(0, top + 1), CellPtr(0, top), (bottom - top) * width);
  else
    for (int r = bottom; r > top; --r) __builtin_memmove(CellPtr(w.Left - 1, r), CellPtr(w.Left - 1, r - 1), width);
  FillRow(top, w.Left - 1, w.Right - 1, CurrentAttr);
}

void Touch() { ++Screen.ScreenGeneration; }

bool IsCursorControl(std::uint8_t ch) { return ch == 7 || ch == 8 || ch == 10 || ch == 13; }

// Puts glyphs into the cells from cell on, up to the first cursor control or
// the stop byte, or count bytes; returns how many it put. readable (at least
// count) bytes may be read. Where the processor can, sixteen bytes are looked
// at a time, and a run's cells are stored in pieces of 16, 8 or 4 that may
// overlap (the overlapped cells get the same glyph again), or blended into
// sixteen cells, so no cell behind the run changes.
std::size_t PutGlyphs(std::uint8_t* cell, const std::uint8_t* bytes, std::size_t count,
                      [[maybe_unused]] std::size_t readable, int stop, std::uint8_t attr) {
#if defined(__SSE2__)
  const __m128i attrs = _mm_set1_epi8(static_cast<char>(attr));
  // A stop of -1 matches no byte: that lane compares against BEL twice.
  const __m128i stops = _mm_set1_epi8(static_cast<char>(stop < 0 ? 7 : stop));
  auto ends = [&stops](__m128i v) {
    __m128i a = _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(7)), _mm_cmpeq_epi8(v, _mm_set1_epi8(8)));
    __m128i b = _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(10)), _mm_cmpeq_epi8(v, _mm_set1_epi8(13)));
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(a, b), _mm_cmpeq_epi8(v, stops))));
  };
  auto load8 = [](const std::uint8_t* p) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)); };
  auto put16 = [&](std::size_t at) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + at));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(cell + 2 * at), _mm_unpacklo_epi8(v, attrs));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(cell + 2 * at + 16), _mm_unpackhi_epi8(v, attrs));
  };
  auto put8 = [&](std::size_t at) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(cell + 2 * at), _mm_unpacklo_epi8(load8(bytes + at), attrs));
  };
  auto put4 = [&](std::size_t at) {
    std::uint32_t four;
    std::memcpy(&four, bytes + at, 4);
    __m128i v = _mm_cvtsi32_si128(static_cast<int>(four));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(cell + 2 * at), _mm_unpacklo_epi8(v, attrs));
  };
  // The run's length n, its first k cells already stored.
  std::size_t k = 0, n = count;
  if (readable >= 16) {
    // A run that ends within the first sixteen bytes: its cells are blended
    // into the sixteen there, the others stored back as they were.
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes));
    unsigned hits = ends(v) | (count < 16 ? ~0u << count : 0u);
    if (hits & 0xFFFF) {
      n = static_cast<unsigned>(__builtin_ctz(hits));
      // 32 set bytes, then 32 clear: sixteen read from 32 - 2n and from
      // 48 - 2n select the run's 2n cell bytes of the two stores.
      alignas(16) static constexpr std::uint8_t Mask[64] = {
          0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
          0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
      auto blend = [](std::uint8_t* at, __m128i fresh, const std::uint8_t* mask) {
        __m128i m = _mm_loadu_si128(reinterpret_cast<const __m128i*>(mask));
        __m128i old = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(at),
                         _mm_or_si128(_mm_and_si128(m, fresh), _mm_andnot_si128(m, old)));
      };
      blend(cell, _mm_unpacklo_epi8(v, attrs), Mask + 32 - 2 * n);
      blend(cell + 16, _mm_unpackhi_epi8(v, attrs), Mask + 48 - 2 * n);
      return n;
    }
    put16(0);
    k = 16;
  }
  if (count >= 16) {
    for (; k + 16 <= count; k += 16) {
      unsigned hits = ends(_mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + k)));
      if (hits) {
        n = k + static_cast<unsigned>(__builtin_ctz(hits));
        break;
      }
      put16(k);
    }
    if (k + 16 > count && k < count) {
      // The last sixteen bytes, of which those from k on are still to go.
      unsigned hits = ends(_mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + count - 16))) >> (k + 16 - count);
      if (hits) n = k + static_cast<unsigned>(__builtin_ctz(hits));
    }
  } else if (count >= 8) {
    if (unsigned hits = ends(load8(bytes)) & 0xFF) {
      n = static_cast<unsigned>(__builtin_ctz(hits));
    } else if (unsigned late = (ends(load8(bytes + count - 8)) & 0xFF) >> (16 - count)) {
      n = 8 + static_cast<unsigned>(__builtin_ctz(late));
    }
  } else {
    for (n = 0; n < count && !IsCursorControl(bytes[n]) && bytes[n] != stop; ++n) {}
  }
  // Bytes before n are glyphs all, so the last pieces may reach back.
  if (n == k) return n;
  if (n >= 16) {
    put16(n - 16);
  } else if (n >= 8) {
    put8(0);
    put8(n - 8);
  } else if (n >= 4) {
    put4(0);
    put4(n - 4);
  } else {
    for (std::size_t i = 0; i < n; ++i) {
      cell[2 * i] = bytes[i];
      cell[2 * i + 1] = attr;
    }
  }
  return n;
#else
  std::size_t k = 0;
  for (; k < count; ++k) {
    std::uint8_t ch = bytes[k];
    if (IsCursorControl(ch) || ch == stop) break;
    cell[2 * k] = ch;
    cell[2 * k + 1] = attr;
  }
  return k;
#endif
}

// ScreenWrite up to the stop byte (-1: none); returns the bytes written.
std::size_t WriteUntil(const std::uint8_t* bytes, std::size_t count, int stop) {
  std::size_t i = 0;
  while (i < count) {
    // Glyphs that stay short of the window's last column go straight into
    // their cells: what ScreenWriteChar does for each, without its cases.
    std::size_t room = static_cast<std::size_t>(Screen.Window.Right - Screen.Column);
    std::size_t n = PutGlyphs(CellPtr(Screen.Column - 1, Screen.Row - 1), bytes + i,
                              count - i < room ? count - i : room, count - i, stop, Screen.CurrentAttr);
    if (n > 0) {
      Screen.Column += static_cast<int>(n);
      Screen.WrapPending = false;
      Touch();
      i += n;
    }
    // Then a cursor control, or the glyph in the last column, which wraps.
    if (i == count || bytes[i] == stop) break;
    std::uint8_t ch = bytes[i++];
    if (ch == '\r') {
      // A line's end, mostly CR LF: both at once, as ScreenWriteChar does them.
      Screen.WrapPending = false;
      Screen.Column = Screen.Window.Left;
      if (i < count && bytes[i] == '\n' && stop != '\n') {
        ++i;
        if (Screen.Row < Screen.Window.Bottom) ++Screen.Row;
        else ScrollUp(Screen.Window.Top - 1, Screen.Window.Bottom - 1);
      }
      Touch();
      continue;
    }
    ScreenWriteChar(ch);
  }
  return i;
}

}  // namespace

std::uint8_t (&ScreenCells())[ScreenBytes] {
  Unturn();
  return Screen.Cells;
}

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

void ScreenSetViewer(const ScreenViewer* viewer) { Viewer = viewer; }

void ScreenShow() {
  if (Viewer && Viewer->Show) Viewer->Show();
}

void ScreenWriteChar(std::uint8_t ch) {
  const ScreenRect& w = Screen.Window;
  if (ch == 7) {
    if (Viewer && Viewer->Bell) Viewer->Bell();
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

void ScreenWriteRepeated(std::uint8_t ch, int count) {
  if (IsCursorControl(ch)) {
    for (; count > 0; --count) ScreenWriteChar(ch);
    return;
  }
  while (count > 0) {
    // The copies short of the window's last column go straight into their
    // cells, as WriteUntil puts a run of glyphs; the one in the last column wraps.
    int n = Screen.Window.Right - Screen.Column;
    if (n > count) n = count;
    if (n > 0) {
      FillCells(Screen.Row - 1, Screen.Column - 1, Screen.Column + n - 2, ch, Screen.CurrentAttr);
      Screen.Column += n;
      Screen.WrapPending = false;
      Touch();
      count -= n;
    }
    if (count > 0) {
      ScreenWriteChar(ch);
      --count;
    }
  }
}

void ScreenWrite(std::string_view text) {
  WriteUntil(reinterpret_cast<const std::uint8_t*>(text.data()), text.size(), -1);
}

std::size_t ScreenWriteUntil(const std::uint8_t* bytes, std::size_t count, std::uint8_t stop) {
  return WriteUntil(bytes, count, stop);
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

void ScreenMarkChanged() { Touch(); }

std::uint8_t ScreenSetAttr(std::uint8_t attr) {
  std::uint8_t old = Screen.CurrentAttr;
  Screen.CurrentAttr = attr;
  return old;
}

void ScreenReset() {
  // The presenter tells a change by the generation, so it only goes on.
  std::uint32_t generation = Screen.ScreenGeneration;
  Screen = ScreenState{};
  Screen.ScreenGeneration = generation;
  for (int r = 0; r < ScreenRows; ++r) FillRow(r, 0, ScreenColumns - 1, 0x07);
  Touch();
}
