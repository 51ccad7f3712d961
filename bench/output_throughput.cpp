// Throughput of the door output device for an ANSI caller: a 1 MiB ANSI
// screen file written in 128-byte pieces (as display files are), through the
// whole output routine to the in-memory line, and the share of that time
// spent drawing the bytes on the local screen.
//   bench_output_throughput
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "door/runtime_start.h"
#include "runtime/host/line.h"
#include "runtime/host/screen.h"
#include "runtime/host/settings.h"
#include "runtime/session/exitinfo.h"
#include "runtime/supervision/watch.h"
#include "runtime/terminal/fossil.h"
#include "runtime/terminal/interp.h"
#include "runtime/terminal/keys.h"
#include "runtime/terminal/output.h"
#include "runtime/terminal/termstate.h"

namespace {

using Clock = std::chrono::steady_clock;

bool NoKey() { return false; }
std::uint8_t NoRead() { return 0; }
const terminal::LocalKeyProcs NoKeyboard{NoKey, NoRead};

// Text in changing colours with cursor positioning and line clears, the way
// ANSI art and menus are made, until the size is reached.
std::string AnsiFile(std::size_t size) {
  static const char* const Words[] = {"The ", "quick ", "brown ", "fox ", "jumps ", "over ", "lazy ", "dogs. "};
  std::string s;
  unsigned n = 1;
  while (s.size() < size) {
    n = n * 1103515245u + 12345u;
    unsigned r = (n >> 16) & 0x7FFF;
    switch (r % 8) {
      case 0: s += "\x1b[" + std::to_string(30 + r % 8) + "m"; break;
      case 1: s += "\x1b[1;" + std::to_string(40 + (r >> 3) % 8) + "m"; break;
      case 2: s += "\x1b[" + std::to_string(1 + r % 23) + ";" + std::to_string(1 + (r >> 5) % 70) + "H"; break;
      case 3: s += "\r\n"; break;
      case 4: s += "\x1b[K"; break;
      case 5: s += "\x1b[0m"; break;
      default:
        s += Words[r % 8];
        s += Words[(r >> 4) % 8];
        break;
    }
  }
  s.resize(size);
  return s;
}

double Seconds(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

double WriteAll(const std::string& file) {
  ScreenReset();
  terminal::ResetInterpreter();
  auto start = Clock::now();
  for (std::size_t at = 0; at < file.size(); at += terminal::DoorOutputBufferSize) {
    terminal::Write(std::string_view(file).substr(at, terminal::DoorOutputBufferSize));
    if ((at & 0xFFFF) == 0) LineTakeSent();
  }
  double spent = Seconds(start);
  LineTakeSent();
  return spent;
}

double RenderAll(const std::string& file) {
  ScreenReset();
  terminal::ResetInterpreter();
  auto start = Clock::now();
  // As the output routine hands its runs to the renderer: a piece at a time.
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(file.data());
  for (std::size_t at = 0; at < file.size(); at += terminal::DoorOutputBufferSize)
    terminal::AnsiRenderText(bytes + at, std::min(terminal::DoorOutputBufferSize, file.size() - at));
  return Seconds(start);
}

}  // namespace

int main() {
  setenv("KESTRA_CONSOLE", "none", 1);
  door::InstallRuntimeSlots();
  ReloadHostSettings();
  terminal::InstallLocalKeySource(&NoKeyboard);
  LineOpenTestDouble();
  terminal::SetCommPort(0);
  terminal::SetDoorActive(true);
  terminal::SetLocalLogin(false);
  terminal::SetTerminalModes(true, terminal::AvatarMode);
  supervision::FreezeTime(true);
  records::ExitInfo.TimeRemaining = 60000;
  records::ExitInfo.StatusLinePage = 10;
  ScreenSetWindow(1, 1, 80, 25);
  terminal::InstallDoorOutput();

  const std::string file = AnsiFile(1 << 20);
  double best = 1e9, bestRender = 1e9;
  for (int run = 0; run < 5; ++run) {
    double t = WriteAll(file);
    if (t < best) best = t;
    double r = RenderAll(file);
    if (r < bestRender) bestRender = r;
  }
  double mib = static_cast<double>(file.size()) / (1 << 20);
  std::printf("DoorOutput, ANSI caller, 1 MiB in 128-byte writes: %8.2f MiB/s (%.1f ms)\n", mib / best, best * 1000);
  std::printf("local ANSI rendering alone:                        %8.2f MiB/s (%.1f ms)\n", mib / bestRender,
              bestRender * 1000);
  std::printf("share of the output time spent in local rendering: %8.1f %%\n", 100.0 * bestRender / best);
  terminal::RestoreConsoleStreams();
  return 0;
}
