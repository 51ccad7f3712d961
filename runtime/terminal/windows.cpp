// Saving and restoring a rectangle of the local screen with the cursor, the
// attribute state and the status-line page, around sysop-side screens. Only
// the local screen is touched; nothing is sent to the caller.
#include "runtime/terminal/windows.h"

#include <cstdlib>

#include "runtime/host/exit.h"
#include "runtime/host/screen.h"
#include "runtime/records/exitinfo.h"
#include "runtime/terminal/procs.h"
#include "runtime/terminal/termstate.h"

namespace terminal {

constexpr std::uint16_t KestraModule = 0x0038;

// The block: this 8-byte header, then width x height cells of a character
// byte and an attribute byte, row by row from the top.
struct ScreenSave {
  std::uint8_t Left;
  std::uint8_t Top;
  std::uint8_t CursorColumn;
  std::uint8_t CursorRow;
  std::uint8_t Width;
  std::uint8_t Height;
  std::uint8_t RemoteAttr;
  std::uint8_t StatusLinePage;
};
static_assert(sizeof(ScreenSave) == 8);

namespace {

constexpr int HeapOverflow = 203;

std::uint8_t* Cells(ScreenSave* save) { return reinterpret_cast<std::uint8_t*>(save) + sizeof(ScreenSave); }

// Zero-based screen cell of the rectangle's cell (i, j), or false when a
// rectangle reaching past the screen's edge has no cell there.
bool OnScreen(const ScreenSave* save, int i, int j, int& column, int& row) {
  column = save->Left - 1 + i;
  row = save->Top - 1 + j;
  return column >= 0 && column < ScreenColumns && row >= 0 && row < ScreenRows;
}

}  // namespace

ScreenSave* SaveWindow(std::uint8_t left, std::uint8_t top, std::uint8_t width, std::uint8_t height) {
  std::size_t cellBytes = std::size_t(width) * height * 2;
  auto* save = static_cast<ScreenSave*>(std::malloc(sizeof(ScreenSave) + cellBytes));
  if (save == nullptr) RUN_ERROR(HeapOverflow);
  save->Left = left;
  save->Top = top;
  save->CursorColumn = static_cast<std::uint8_t>(ScreenWhereX());
  save->CursorRow = static_cast<std::uint8_t>(ScreenWhereY());
  save->Width = width;
  save->Height = height;
  save->RemoteAttr = RemoteAttr;
  save->StatusLinePage = records::ExitInfo.StatusLinePage;
  std::uint8_t* cell = Cells(save);
  for (int j = 0; j < height; ++j) {
    for (int i = 0; i < width; ++i, cell += 2) {
      int column, row;
      if (OnScreen(save, i, j, column, row)) {
        cell[0] = ScreenCharAt(column, row);
        cell[1] = ScreenAttrAt(column, row);
      } else {
        cell[0] = ' ';
        cell[1] = 0x07;
      }
    }
  }
  return save;
}

void RestoreWindow(ScreenSave* save) {
  if (save == nullptr) return;
  ScreenGotoXY(save->CursorColumn, save->CursorRow);
  ScreenSetAttr(save->RemoteAttr);
  SetRemoteAttr(save->RemoteAttr);
  const std::uint8_t* cell = Cells(save);
  for (int j = 0; j < save->Height; ++j) {
    for (int i = 0; i < save->Width; ++i, cell += 2) {
      int column, row;
      if (OnScreen(save, i, j, column, row)) ScreenPutCell(column, row, cell[0], cell[1]);
    }
  }
  // A full-screen restore also put back the old status rows: draw the saved
  // page again even when it is the one selected now.
  if (save->Width + save->Height == ScreenColumns + ScreenRows)
    TerminalCalls().ShowStatusPage(static_cast<std::uint8_t>(save->StatusLinePage + 10));
  std::free(save);
}

}  // namespace terminal
