// libFuzzer target: the BBS files the door start-up reads (CONFIG.RA,
// MODEM.RA, EXITINFO.BBS, DORINFO1.DEF, USERON.BBS, LANGUAGE.RA and its .RAL
// file, LIMITS.RA) with random contents, then security limits, language
// texts and dates. Start-up may end the program (no BBS, no EXITINFO.BBS,
// the caller's time used up); nothing may crash, and no content of a
// readable file may make a run-time error.
//   ./loaders_fuzz -max_len=16384
#include <unistd.h>

#include <cstdint>
#include <cstdio>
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
#include "runtime/session/nodefiles.h"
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
  unsetenv("RA");
  ReloadHostSettings();
  testclock::Install();
  if (chdir(fuzz::FixtureDir().c_str()) != 0) std::abort();
}

std::uint8_t At(std::string_view s, std::size_t i) { return i < s.size() ? static_cast<std::uint8_t>(s[i]) : 0; }

void PutString(std::string& image, std::size_t offset, std::string_view s) {
  if (image.size() < offset + 1 + s.size()) image.resize(offset + 1 + s.size(), '\0');
  image[offset] = static_cast<char>(s.size());
  image.replace(offset + 1, s.size(), s);
}

}  // namespace

// Pieces: [0] flags, level, text numbers and date formats; [1] CONFIG.RA,
// [2] MODEM.RA, [3] EXITINFO.BBS, [4] DORINFO1.DEF, [5] USERON.BBS,
// [6] LANGUAGE.RA, [7] the .RAL file, [8] LIMITS.RA, [9] dates to format.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  SetUpOnce();
  auto pieces = fuzz::SplitInput(data, size);
  pieces.resize(10);
  std::string_view head = pieces[0];
  std::uint8_t flags = At(head, 0);
  const std::string dir = fuzz::FixtureDir() + "/";
  const std::string ral = dir + "TEST.RAL";
  fuzz::EmptyFixtureDir();

  // Most inputs get a usable CONFIG.RA and a LANGUAGE.RA that names the
  // .RAL file, so that the later readers are reached at all.
  std::string config(pieces[1]);
  if ((flags & 1) == 0) {
    if (config.size() < records::ConfigImageSize) config.resize(records::ConfigImageSize, '\0');
    config[records::ConfigOffset::Version] = '\x02';
    config[records::ConfigOffset::Version + 1] = '\x02';
    PutString(config, records::ConfigOffset::SystemDir, dir);
    config[records::ConfigOffset::EmbeddedCommand] = 0;
  }
  std::string language(pieces[6]);
  if ((flags & 2) == 0) {
    std::size_t record = At(head, 1) % 4;
    PutString(language, record * session::LanguageRecordSize + 22, ral);
  }
  fuzz::WriteFile(dir + "Config.RA", config);
  fuzz::WriteFile(dir + "Modem.RA", pieces[2]);
  if ((flags & 4) == 0) fuzz::WriteFile(dir + "EXITINFO.BBS", pieces[3]);
  fuzz::WriteFile(dir + "DorInfo1.Def", pieces[4]);
  fuzz::WriteFile(dir + "UserOn.BBS", pieces[5]);
  fuzz::WriteFile(dir + "LANGUAGE.RA", language);
  fuzz::WriteFile(ral, pieces[7]);
  fuzz::WriteFile(dir + "LIMITS.RA", pieces[8]);

  fuzz::ResetRuntimeForInput();
  supervision::FreezeTime(true);
  records::SetDoorDir(dir.c_str());
  session::SetStartupDir(fuzz::FixtureDir().c_str());
  records::SetWorkingDir(dir.c_str());

  bool returned = fuzz::Guarded([&] {
    session::DoorStartUp();
    supervision::FreezeTime(true);
    records::ExitInfo.TimeRemaining = 60000;
    std::uint16_t level = static_cast<std::uint16_t>(At(head, 2) | (At(head, 3) << 8));
    session::ApplySecurityLevel(level);
    for (std::size_t i = 4; i + 1 < head.size() && i < 64; i += 2)
      session::LanguageText(static_cast<std::uint16_t>(At(head, i) | (At(head, i + 1) << 8)));
    std::string_view dates = pieces[9];
    for (std::size_t at = 0; at < dates.size(); at += 9)
      session::FormatDate(dates.substr(at, 8), static_cast<std::uint8_t>(dates[at] & 7));
  });
  if (!returned) fuzz::CloseLeftFiles();
  if (!returned && std::getenv("FUZZ_VERBOSE"))
    std::fprintf(stderr, "ended: code %d%s\n", fuzz::EndCode, fuzz::EndWasRunError ? " (run-time error)" : "");
  if (!returned && fuzz::EndWasRunError) std::abort();  // file contents never make a run-time error
  door::ResetRuntime();
  return 0;
}
