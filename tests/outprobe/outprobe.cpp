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
const terminal::LocalKeyProcs NoKeyboard{NoKey, NoRead};

bool WriteFile(const char* path, const void* data, std::size_t size) {
  std::FILE* f = std::fopen(path, "wb");
  if (f == nullptr) return false;
  bool ok = std::fwrite(data, 1, size, f) == size;
  return std::fclose(f) == 0 && ok;
}

void DrawScreen() {
  terminal::ClearScreen();
  // Rows 2-9: every foreground on every background.
  for (int bg = 0; bg < 8; ++bg) {
    terminal::MoveCursor(1, static_cast<std::uint8_t>(2 + bg));
    terminal::SetBackground(static_cast<std::uint8_t>(bg));
    for (int fg = 0; fg < 16; ++fg) {
      terminal::SetForeground(static_cast<std::uint8_t>(fg));
      terminal::Write(fg < 10 ? std::string("F") + char('0' + fg) + "b" : std::string("F") + char('A' + fg - 10) + "b");
      terminal::SetForeground(static_cast<std::uint8_t>(fg | 16));  // the same, blinking
      terminal::Write("*");
    }
  }
  // Row 11: intensity switches and an SGR sequence inside the text.
  terminal::MoveCursor(3, 11);
  terminal::SetForeground(7);
  terminal::SetBackground(0);
  terminal::Write("plain ");
  terminal::SetHighIntensity();
  terminal::Write("bright ");
  terminal::SetLowIntensity();
  terminal::Write("low \x1b[1;33;44myellow on blue\x1b[0m back ");
  terminal::SetBackground(4);
  terminal::SetForeground(14);
  terminal::Write("`F10:`B2:codes`H:");
  // Moves in every direction: short forms and full positions.
  terminal::MoveCursor(60, 13);
  terminal::Write("A");
  terminal::MoveCursor(60, 12);
  terminal::Write("B");
  terminal::MoveCursor(70, 12);
  terminal::Write("C");
  terminal::MoveCursor(50, 12);
  terminal::Write("D");
  terminal::MoveCursor(1, 14);
  terminal::Write("E");
  terminal::MoveCursor(5, 1);
  terminal::Write("top row");
  terminal::MoveCursor(1, 1);
  terminal::Write(">");
  // A line cleared from the middle in a coloured background.
  terminal::MoveCursor(1, 16);
  terminal::SetBackground(1);
  terminal::SetForeground(15);
  terminal::Write("this part stays, the rest of this line goes away");
  terminal::MoveCursor(16, 16);
  terminal::ClearToEol();
  // Repeats, centring and embedded cursor codes.
  terminal::MoveCursor(1, 18);
  terminal::SetBackground(0);
  terminal::SetForeground(10);
  terminal::RepeatChar('=', 40);
  terminal::RepeatChar('-', 2);
  terminal::MoveCursor(1, 19);
  terminal::Write("`C:`F11:centred `F13:text");
  terminal::Write("`G5,20:`F9:at 5,20`X+3:+3`Y22:`F15:row 22`D42,6:");
  terminal::MoveCursor(1, 23);
  terminal::Write("`F12:red`E:");
  // The last row, up to column 79.
  terminal::MoveCursor(1, 25);
  terminal::SetBackground(6);
  terminal::SetForeground(0);
  terminal::Write(std::string(79, '#'));
  terminal::MoveCursor(10, 24);
  terminal::SetBackground(0);
  terminal::SetForeground(7);
  terminal::Write("done");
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
  terminal::InstallLocalKeySource(&NoKeyboard);
  if (memoryLine) {
    LineOpenTestDouble();
  } else {
    setenv("KESTRA_LINE", argv[2], 1);
    ReloadHostSettings();
  }
  terminal::SetCommPort(0);
  if (!memoryLine) terminal::FossilOpen();

  // A caller with ANSI on the line; the status line hidden, so the whole
  // screen is the caller's.
  terminal::SetDoorActive(true);
  terminal::SetLocalLogin(false);
  terminal::SetLocalOnly(false);
  terminal::SetTerminalModes(true, false);
  supervision::FreezeTime(true);
  records::ExitInfo.TimeRemaining = 1000;
  records::ExitInfo.StatusLinePage = 10;
  ScreenSetWindow(1, 1, 80, 25);
  ScreenSetAttr(7);
  terminal::SetRemoteAttr(7);
  terminal::InstallDoorOutput();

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
    terminal::WaitOutputDrained();
    terminal::FossilClose();
  }
  terminal::RestoreConsoleStreams();
  return ok ? 0 : 1;
}
