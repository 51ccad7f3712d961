// The PC text screen the runtime keeps in memory ("screen memory"): 80 x 25
// cells of a character byte and an attribute byte, with the text window, the
// cursor and the current attribute of the local console. Everything that
// writes the local screen acts here; the console presenter only shows it.
// This module owns the screen memory, CurrentAttr, ScreenGeneration, the window and
// the cursor; CurrentAttr is read only outside it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

constexpr int ScreenColumns = 80;
constexpr int ScreenRows = 25;
constexpr int ScreenBytes = ScreenColumns * ScreenRows * 2;

// The cells in the order they are shown: at zero-based column c, row r,
// ScreenCells()[r * 160 + c * 2] is the character, the byte after it the
// attribute. The reference stays in that order until the next screen
// operation (a scroll may keep the rows turned until they are asked for).
std::uint8_t (&ScreenCells())[ScreenBytes];
// The local console's current text attribute; every character written locally takes it.
// Read here, changed through ScreenSetAttr.
extern const std::uint8_t& CurrentAttr;
// CurrentAttr becomes attr; returns the attribute it replaces, for a write
// in another attribute that puts the old one back after it.
std::uint8_t ScreenSetAttr(std::uint8_t attr);
// Bumped on every change of the cells or the cursor, so the presenter can tell.
extern const std::uint32_t& ScreenGeneration;
// The cells were written straight through ScreenCells(): the presenter draws them anew.
void ScreenMarkChanged();

struct ScreenRect {
  std::uint8_t Left, Top, Right, Bottom;  // 1-based, absolute, inclusive
};
ScreenRect ScreenWindow();
// Sets the text window (absolute 1-based corners) and homes the cursor in it.
void ScreenSetWindow(int left, int top, int right, int bottom);

// Cursor, relative to the window (1-based). A move outside the window does nothing.
void ScreenGotoXY(int column, int row);
int ScreenWhereX();
int ScreenWhereY();
// Absolute cursor (1-based), for the presenter and the window save.
int ScreenCursorColumn();
int ScreenCursorRow();
// True while the cursor stands where a glyph written in the window's last
// column wrapped it to, until the cursor next moves: a terminal that defers
// that wrap still stands on the last column of the row above.
bool ScreenWrapPending();

// Writes one byte at the cursor in CurrentAttr: BEL rings (the viewer's Bell), BS moves left unless
// at the window's left edge, CR to the left edge, LF one row down (scrolling the
// window at its bottom), every other byte is its glyph, wrapping at the right edge.
void ScreenWriteChar(std::uint8_t ch);
void ScreenWrite(std::string_view text);
// ScreenWriteChar(ch) count times.
void ScreenWriteRepeated(std::uint8_t ch, int count);
// ScreenWrite of the bytes before the first stop byte (or all of them);
// returns how many were written.
std::size_t ScreenWriteUntil(const std::uint8_t* bytes, std::size_t count, std::uint8_t stop);
// Clears the window to blanks in CurrentAttr and homes the cursor.
void ScreenClearWindow();
// Clears from the cursor to the window's right edge.
void ScreenClearEol();
// Inserts a blank line at the cursor row (lines below move down) / deletes it.
void ScreenInsertLine();
void ScreenDeleteLine();
// Direct cell access (zero-based column and row), no cursor, no window.
void ScreenPutCell(int column, int row, std::uint8_t ch, std::uint8_t attr);
std::uint8_t ScreenCharAt(int column, int row);
std::uint8_t ScreenAttrAt(int column, int row);
// Back to the start state: blank screen in attribute 7, window the full
// screen, cursor (1,1), CurrentAttr 7. The viewer stays as installed.
void ScreenReset();

// Who shows the cells: told of each BEL written to the screen, and asked to
// show the cells at once (text the sysop is to read while the door waits on
// something else). The console makes itself the viewer when it is chosen
// (ConsoleInit); an empty entry, or no viewer, does nothing.
struct ScreenViewer {
  void (*Bell)();
  void (*Show)();
};
void ScreenSetViewer(const ScreenViewer* viewer);
void ScreenShow();
