// libFuzzer target: ShowFile over a random display file (ASCII, ANSI and
// AVATAR variants), with random stop keys, page pauses, screen length and
// keys from both sides. Nothing may be drawn outside the screen, the display
// must end (the keyboard's supply of keys is finite and then the caller
// hangs up), and only that lost carrier may end the program.
//   ./display_fuzz -max_len=8192
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "door/runtime_start.h"
#include "fuzzsupport.h"
#include "runtime/host/line.h"
#include "runtime/host/screen.h"
#include "runtime/host/settings.h"
#include "runtime/session/exitinfo.h"
#include "runtime/session/language.h"
#include "runtime/session/startup.h"
#include "runtime/supervision/watch.h"
#include "runtime/terminal/codes.h"
#include "runtime/terminal/display.h"
#include "runtime/terminal/fossil.h"
#include "runtime/terminal/interp.h"
#include "runtime/terminal/keys.h"
#include "runtime/terminal/output.h"
#include "runtime/terminal/termstate.h"
#include "support/testclock.h"

[[noreturn]] void fuzz::HangUpAndEnd() {
  LineSetTestCarrier(false);
  ExitProgram(0);
}

namespace {

void SetUpOnce() {
  static bool done = false;
  if (done) return;
  done = true;
  door::InstallRuntimeSlots();
  setenv("KESTRA_CONSOLE", "none", 1);
  ReloadHostSettings();
  testclock::Install();
}

std::uint8_t At(std::string_view s, std::size_t i) { return i < s.size() ? static_cast<std::uint8_t>(s[i]) : 0; }

}  // namespace

// Pieces: [0] mode, page mode, screen length, stop keys (the rest);
// [1] the display file; [2] the sysop's keys; [3] the caller's bytes.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  SetUpOnce();
  auto pieces = fuzz::SplitInput(data, size);
  pieces.resize(4);
  std::string_view head = pieces[0];
  std::uint8_t mode = At(head, 0);
  std::uint8_t pageMode = At(head, 1) % 3;
  std::string_view stops = head.size() > 3 ? head.substr(3, 4) : std::string_view();

  const std::string dir = fuzz::FixtureDir() + "/";
  fuzz::EmptyFixtureDir();
  const char* extension = (mode & 1) ? ".ANS" : (mode & 2) ? ".AVT" : ".ASC";
  fuzz::WriteFile(dir + "FUZZ" + extension, pieces[1]);

  fuzz::ResetForInput(pieces[2], 100);
  terminal::SetCommPort(0);
  LineFeedReceived(pieces[3]);
  records::SetConfigByte(records::ConfigOffset::EmbeddedCommand, 0);  // never a program
  records::SetWorkingDir(dir.c_str());
  records::SetSystemDir(dir.c_str());
  records::SetDoorDir(dir.c_str());
  terminal::SetDoorActive(true);
  terminal::SetLocalLogin((mode & 0x40) != 0);
  supervision::FreezeTime(true);
  records::ExitInfo.TimeRemaining = 60000;
  records::ExitInfo.User.ScreenLength = At(head, 2) % 64;
  records::ExitInfo.RipGraphics = 0;
  terminal::SetTerminalModes((mode & 1) != 0, (mode & 2) != 0);
  terminal::SetEmbeddedCodes((mode & 4) == 0);
  terminal::SetMacroCodes((mode & 0x10) == 0);
  records::ExitInfo.StatusLinePage = (mode & 8) != 0 ? 10 : 1;
  ScreenSetWindow(1, 1, 80, records::ExitInfo.StatusLinePage < 10 ? 23 : 25);
  terminal::InstallDoorOutput();

  std::uint8_t result = 0;
  bool returned =
      fuzz::Guarded([&] { result = terminal::ShowFile(CountedString("FUZZ"), CountedString(stops), pageMode); });
  if (!returned) fuzz::CloseLeftFiles();
  if (!returned && (LineStatus() & LineCarrier) != 0) std::abort();  // only a lost carrier ends it
  if (returned && result == 1) std::abort();                         // the file is there
  if (returned && terminal::DisplayRunning) std::abort();
  LineTakeSent();
  terminal::ResetDisplay();
  ScreenRect w = ScreenWindow();
  if (returned && (ScreenCursorColumn() < w.Left || ScreenCursorColumn() > w.Right || ScreenCursorRow() < w.Top ||
                   ScreenCursorRow() > w.Bottom))
    std::abort();
  return 0;
}
