// libFuzzer target: any bytes written to the door output device, for an
// ANSI, AVATAR or plain caller, with the status line shown or hidden, in
// pieces of any size. Nothing may be drawn outside the 80 x 25 cells (the
// sanitizers watch the screen memory) and the cursor stays in the window.
//   cmake -DKESTRA_FUZZ=ON -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang ...
//   ./output_fuzz -max_len=4096
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "door/runtime_start.h"
#include "runtime/host/line.h"
#include "runtime/host/screen.h"
#include "runtime/host/settings.h"
#include "runtime/session/exitinfo.h"
#include "runtime/supervision/watch.h"
#include "runtime/terminal/codes.h"
#include "runtime/terminal/fossil.h"
#include "runtime/terminal/interp.h"
#include "runtime/terminal/keys.h"
#include "runtime/terminal/output.h"
#include "runtime/terminal/termstate.h"

namespace {

bool NoKey() { return false; }
std::uint8_t NoRead() { return 0; }
const terminal::LocalKeyProcs NoKeyboard{NoKey, NoRead};

void SetUpOnce() {
  static bool done = false;
  if (done) return;
  done = true;
  door::InstallRuntimeSlots();
  setenv("KESTRA_CONSOLE", "none", 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  SetUpOnce();
  if (size < 2) return 0;
  std::uint8_t mode = data[0];
  std::size_t piece = 1 + data[1] % 200;
  data += 2;
  size -= 2;

  // The runtime at its start, a caller on the in-memory line.
  door::ResetRuntime();
  terminal::InstallLocalKeySource(&NoKeyboard);
  LineOpenTestDouble();
  terminal::SetCommPort(0);
  terminal::SetDoorActive(true);
  supervision::FreezeTime(true);
  records::ExitInfo.TimeRemaining = 60000;
  // Macros wait for keys, show files and run programs: not the target here.
  terminal::SetMacroCodes(false);
  terminal::SetTerminalModes((mode & 1) != 0, (mode & 2) != 0);
  terminal::SetEmbeddedCodes((mode & 4) != 0);
  records::ExitInfo.StatusLinePage = (mode & 8) != 0 ? 10 : 1;
  ScreenSetWindow(1, 1, 80, records::ExitInfo.StatusLinePage < 10 ? 23 : 25);
  terminal::InstallDoorOutput();

  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  for (std::size_t at = 0; at < bytes.size(); at += piece) terminal::Write(bytes.substr(at, piece));
  LineTakeSent();

  ScreenRect w = ScreenWindow();
  if (ScreenCursorColumn() < w.Left || ScreenCursorColumn() > w.Right || ScreenCursorRow() < w.Top ||
      ScreenCursorRow() > w.Bottom)
    std::abort();
  return 0;
}
