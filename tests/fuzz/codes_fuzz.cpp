// libFuzzer target: any text written through the output device with the
// embedded codes and macros on, for a random caller's record and terminal,
// over a fixture BBS directory (group files, message base counters, a
// language file and a display file the macros can show). Nothing may be
// drawn outside the screen, the cursor stays in the window, no program is
// ever run (embedded commands are off in the configuration), and the only
// way out of a write is a lost carrier (a hang-up macro, or the keyboard's
// supply of Enter keys running out).
//   ./codes_fuzz -max_len=8192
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

}  // namespace

[[noreturn]] void fuzz::HangUpAndEnd() {
  LineSetTestCarrier(false);
  ExitProgram(0);
}

// Pieces: [0] flags and write size, [1] the caller's record (over the start
// of ExitInfo), [2] the text written, [3] display file SHOWME.ASC,
// [4] FGROUPS.RA and MGROUPS.RA, [5] the .RAL language file, [6] MSGINFO.BBS.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  SetUpOnce();
  auto pieces = fuzz::SplitInput(data, size);
  pieces.resize(7);
  std::string_view head = pieces[0];
  std::uint8_t mode = head.size() > 0 ? static_cast<std::uint8_t>(head[0]) : 0;
  std::size_t piece = 1 + (head.size() > 1 ? static_cast<std::uint8_t>(head[1]) : 0);

  const std::string dir = fuzz::FixtureDir() + "/";
  fuzz::EmptyFixtureDir();
  fuzz::WriteFile(dir + "SHOWME.ASC", pieces[3]);
  fuzz::WriteFile(dir + "FGROUPS.RA", pieces[4]);
  fuzz::WriteFile(dir + "MGROUPS.RA", pieces[4]);
  fuzz::WriteFile(dir + "TEST.RAL", pieces[5]);
  // A counter file shorter than its record is a read error by design.
  std::string msgInfo(pieces[6]);
  if (msgInfo.size() < 6) msgInfo.resize(6, '\0');
  fuzz::WriteFile(dir + "MsgInfo.Bbs", msgInfo);
  fuzz::WriteFile(dir + "Users.Bbs", pieces[1]);
  std::string language(session::LanguageRecordSize, '\0');
  language[0] = 4;
  language.replace(1, 4, "Fuzz");
  std::string ral = dir + "TEST.RAL";
  language[22] = static_cast<char>(ral.size());
  language.replace(23, ral.size(), ral);
  fuzz::WriteFile(dir + "LANGUAGE.RA", language);

  fuzz::ResetForInput("", 200);
  terminal::SetCommPort(0);
  if (!pieces[1].empty()) records::SetExitInfoBytes(pieces[1].data(), pieces[1].size());
  records::SetConfigField(records::ConfigOffset::MsgBaseDir, dir, CountedString::MaxLength);
  records::SetConfigField(records::ConfigOffset::DisplayDir, fuzz::FixtureDir(), CountedString::MaxLength);
  records::SetConfigByte(records::ConfigOffset::EmbeddedCommand, 0);  // never a program
  records::SetWorkingDir(dir.c_str());
  records::SetSystemDir(dir.c_str());
  records::SetDoorDir(dir.c_str());
  terminal::SetDoorActive(true);
  terminal::SetLocalOnly((mode & 0x40) != 0);
  supervision::FreezeTime(true);
  records::ExitInfo.TimeRemaining = 60000;
  records::ExitInfo.User.Language = 1;
  if (mode & 0x20) session::SelectLanguage();
  terminal::SetTerminalModes((mode & 1) != 0, (mode & 2) != 0);
  terminal::SetEmbeddedCodes((mode & 4) == 0);
  if ((mode & 0x10) != 0) terminal::BeginUntrustedText();
  records::ExitInfo.StatusLinePage = (mode & 8) != 0 ? 10 : 1;
  ScreenSetWindow(1, 1, 80, records::ExitInfo.StatusLinePage < 10 ? 23 : 25);
  terminal::InstallDoorOutput();

  std::string_view text = pieces[2];
  bool returned = fuzz::Guarded([&] {
    for (std::size_t at = 0; at < text.size(); at += piece) terminal::Write(text.substr(at, piece));
  });
  // Only a lost carrier ends the program here.
  if (!returned) fuzz::CloseLeftFiles();
  if (!returned && (LineStatus() & LineCarrier) != 0) std::abort();
  // Text from another node never hangs up.
  if (!returned && terminal::UntrustedText && !fuzz::KeysRanOut) std::abort();
  LineTakeSent();
  session::CloseLanguage();
  terminal::ResetDisplay();

  ScreenRect w = ScreenWindow();
  if (returned && (ScreenCursorColumn() < w.Left || ScreenCursorColumn() > w.Right || ScreenCursorRow() < w.Top ||
                   ScreenCursorRow() > w.Bottom))
    std::abort();
  return 0;
}
