// showprobe: shows one display file through ShowFile to a caller on a real
// line, then writes the local cells, so a test can render what the caller
// received with a real terminal emulator and compare.
//
//   showprobe SPEC FILE CELLS [ansi|avatar|plain]
//
// SPEC is the caller's line as KESTRA_LINE takes it (fd:3, telnet::2323, ...).
// CELLS gets the 4000 bytes of screen memory, then the cursor column and row.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "door/runtime_start.h"
#include "runtime/host/exit.h"
#include "runtime/host/screen.h"
#include "runtime/host/settings.h"
#include "runtime/host/start.h"
#include "runtime/session/exitinfo.h"
#include "runtime/supervision/watch.h"
#include "runtime/terminal/display.h"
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

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4 && argc != 5) {
    std::fprintf(stderr, "usage: showprobe SPEC FILE CELLS [ansi|avatar|plain]\n");
    return 2;
  }
  std::string terminal = argc == 5 ? argv[4] : "ansi";
  setenv("KESTRA_CONSOLE", "none", 1);
  door::InstallRuntimeSlots();
  setenv("KESTRA_LINE", argv[1], 1);
  ReloadHostSettings();
  HostInit(argc, argv);
  terminal::InstallLocalKeySource(&NoKeyboard);
  terminal::SetCommPort(0);
  terminal::FossilOpen();

  // The status line hidden, so the whole screen is the caller's.
  terminal::SetDoorActive(true);
  terminal::SetLocalLogin(false);
  terminal::SetLocalOnly(false);
  terminal::SetTerminalModes(terminal == "ansi" || terminal == "avatar", terminal == "avatar");
  supervision::FreezeTime(true);
  records::ExitInfo.TimeRemaining = 1000;
  records::ExitInfo.StatusLinePage = 10;
  records::ExitInfo.User.ScreenLength = 25;
  ScreenSetWindow(1, 1, 80, 25);
  ScreenSetAttr(7);
  terminal::SetRemoteAttr(7);
  terminal::InstallDoorOutput();

  std::uint8_t result = terminal::ShowFile(CountedString(argv[2]), CountedString(), 0);

  std::uint8_t cells[ScreenBytes + 2];
  std::memcpy(cells, ScreenCells(), ScreenBytes);
  cells[ScreenBytes] = static_cast<std::uint8_t>(ScreenWhereX());
  cells[ScreenBytes + 1] = static_cast<std::uint8_t>(ScreenWhereY());
  bool ok = WriteFile(argv[3], cells, sizeof cells);
  terminal::WaitOutputDrained();
  terminal::FossilClose();
  terminal::RestoreConsoleStreams();
  std::printf("%u\n", result);
  return ok && result == 0 ? 0 : 1;
}
