// outprobe: draws one whole screen of colours, cursor moves, clears and
// embedded codes through the real door output device for an ANSI caller,
// then writes what the caller was sent and the local cells, so a test can
// render the bytes with a real terminal emulator and compare.
//
//   outprobe SENT CELLS            in-memory line; SENT gets the bytes sent
//   outprobe --line SPEC CELLS     the caller's line SPEC (as KESTRA_LINE, e.g. fd:3)
//
// CELLS gets the 4000 bytes of screen memory, then the cursor column and row.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "door/runtime_start.h"
#include "runtime/host/exit.h"
#include "runtime/host/line.h"
#include "runtime/host/screen.h"
#include "runtime/host/settings.h"
#include "runtime/session/exitinfo.h"
#include "runtime/supervision/watch.h"
#include "runtime/terminal/fossil.h"
#include "runtime/terminal/keys.h"
#include "runtime/terminal/output.h"
#include "runtime/terminal/termstate.h"

namespace {

bool NoKey() { return false; }
std::uint8_t NoRead() { return 0; }
const LocalKeyProcs NoKeyboard{NoKey, NoRead};

bool WriteFile(const char* path, const void* data, std::size_t size) {
  std::FILE* f = std::fopen(path, "wb");
  if (f == nullptr) return false;
  bool ok = std::fwrite(data, 1, size, f) == size;
  return std::fclose(f) == 0 && ok;
}

void DrawScreen() {
  ClearScreen();
  // Rows 2-9: every foreground on every background.
  for (int bg = 0; bg < 8; ++bg) {
    MoveCursor(1, static_cast<std::uint8_t>(2 + bg));
    SetBackground(static_cast<std::uint8_t>(bg));
    for (int fg = 0; fg < 16; ++fg) {
      SetForeground(static_cast<std::uint8_t>(fg));
      Write(fg < 10 ? std::string("F") + char('0' + fg) + "b" : std::string("F") + char('A' + fg - 10) + "b");
      SetForeground(static_cast<std::uint8_t>(fg | 16));  // the same, blinking
      Write("*");
    }
  }
  // Row 11: intensity switches and an SGR sequence inside the text.
  MoveCursor(3, 11);
  SetForeground(7);
  SetBackground(0);
  Write("plain ");
  SetHighIntensity();
  Write("bright ");
  SetLowIntensity();
  Write("low \x1b[1;33;44myellow on blue\x1b[0m back ");
  SetBackground(4);
  SetForeground(14);
  Write("`F10:`B2:codes`H:");
  // Moves in every direction: short forms and full positions.
  MoveCursor(60, 13);
  Write("A");
  MoveCursor(60, 12);
  Write("B");
  MoveCursor(70, 12);
  Write("C");
  MoveCursor(50, 12);
  Write("D");
  MoveCursor(1, 14);
  Write("E");
  MoveCursor(5, 1);
  Write("top row");
  MoveCursor(1, 1);
  Write(">");
  // A line cleared from the middle in a coloured background.
  MoveCursor(1, 16);
  SetBackground(1);
  SetForeground(15);
  Write("this part stays, the rest of this line goes away");
  MoveCursor(16, 16);
  ClearToEol();
  // Repeats, centring and embedded cursor codes.
  MoveCursor(1, 18);
  SetBackground(0);
  SetForeground(10);
  RepeatChar('=', 40);
  RepeatChar('-', 2);
  MoveCursor(1, 19);
  Write("`C:`F11:centred `F13:text");
  Write("`G5,20:`F9:at 5,20`X+3:+3`Y22:`F15:row 22`D42,6:");
  MoveCursor(1, 23);
  Write("`F12:red`E:");
  // The last row, up to column 79.
  MoveCursor(1, 25);
  SetBackground(6);
  SetForeground(0);
  Write(std::string(79, '#'));
  MoveCursor(10, 24);
  SetBackground(0);
  SetForeground(7);
  Write("done");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 && !(argc == 4 && std::strcmp(argv[1], "--line") == 0)) {
    std::fprintf(stderr, "usage: outprobe SENT CELLS | outprobe --line SPEC CELLS\n");
    return 2;
  }
  bool memoryLine = argc == 3;
  const char* cellsPath = argv[argc - 1];
  setenv("KESTRA_CONSOLE", "none", 1);
  door::InstallRuntimeSlots();
  ReloadHostSettings();
  InstallLocalKeySource(&NoKeyboard);
  if (memoryLine) {
    LineOpenTestDouble();
  } else {
    setenv("KESTRA_LINE", argv[2], 1);
    ReloadHostSettings();
  }
  SetCommPort(0);
  if (!memoryLine) FossilOpen();

  // A caller with ANSI on the line; the status line hidden, so the whole
  // screen is the caller's.
  SetDoorActive(true);
  SetLocalLogin(false);
  SetLocalOnly(false);
  SetTerminalModes(true, false);
  supervision::FreezeTime(true);
  records::ExitInfo.TimeRemaining = 1000;
  records::ExitInfo.StatusLinePage = 10;
  ScreenSetWindow(1, 1, 80, 25);
  ScreenSetAttr(7);
  SetRemoteAttr(7);
  InstallDoorOutput();

  DrawScreen();

  std::uint8_t cells[ScreenBytes + 2];
  std::memcpy(cells, ScreenCells(), ScreenBytes);
  cells[ScreenBytes] = static_cast<std::uint8_t>(ScreenWhereX());
  cells[ScreenBytes + 1] = static_cast<std::uint8_t>(ScreenWhereY());
  bool ok = WriteFile(cellsPath, cells, sizeof cells);
  if (memoryLine) {
    std::string sent = LineTakeSent();
    ok = WriteFile(argv[1], sent.data(), sent.size()) && ok;
  } else {
    WaitOutputDrained();
    FossilClose();
  }
  RestoreConsoleStreams();
  return ok ? 0 : 1;
}
