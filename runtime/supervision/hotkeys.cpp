// The sysop's hotkeys: one handler slot per extended key code of the local
// keyboard, filled with the default handlers at start-up. The key poll calls
// a handler the moment its key is read, one at a time.
#include "runtime/supervision/hotkeys.h"

#include "runtime/base/pckeys.h"
#include "runtime/host/clock.h"
#include "runtime/host/console.h"
#include "runtime/host/exit.h"
#include "runtime/host/screen.h"
#include "runtime/session/exitinfo.h"
#include "runtime/session/external.h"
#include "runtime/session/language.h"
#include "runtime/session/nodefiles.h"
#include "runtime/session/shutdown.h"
#include "runtime/session/startup.h"
#include "runtime/supervision/statusline.h"
#include "runtime/supervision/watch.h"
#include "runtime/terminal/display.h"
#include "runtime/terminal/fossil.h"
#include "runtime/terminal/keys.h"
#include "runtime/terminal/output.h"
#include "runtime/terminal/windows.h"
#include "runtime/util/text.h"

namespace supervision {

[[maybe_unused]] constexpr std::uint16_t KestraModule = 0x0043;

std::uint8_t (*HotkeyReadConsoleKey)() = ConsoleReadKey;

namespace {

constexpr int PromptRow1 = 23;  // zero-based rows of the status line
constexpr int PromptRow2 = 24;

[[noreturn]] void EndCall() {
  StopWatch();
  ExitProgram(0);
}

// Writes a prompt row of the status line in the status attribute.
void WriteStatusRow(int row, std::string_view text) {
  std::uint8_t saved = ScreenSetAttr(StatusAttribute());
  util::WriteAt(0, row, util::PadRightBlank(text, 80));
  ScreenSetAttr(saved);
}

// The next key typed at the local console itself, past the key poll: the
// caller's input and the watch rest meanwhile. An extended key reads as 0,
// its code taken too, so that a scan code never passes for a letter.
std::uint8_t ReadConsoleKey() {
  ConsoleRefresh();
  std::uint8_t key = HotkeyReadConsoleKey();
  if (key == 0) HotkeyReadConsoleKey();
  return key;
}

void RedrawShownPage() { ShowStatusPage(static_cast<std::uint8_t>(records::ExitInfo.StatusLinePage + 10)); }

// Line noise: a 32-bit xorshift generator, seeded once from the tick count.
// Nothing depends on the sequence, only on its spread.
struct NoiseState {
  std::uint32_t Seed = 0;
};
NoiseState Noise;

std::uint8_t NoiseRandom(std::uint32_t range) {
  if (Noise.Seed == 0) Noise.Seed = (ClockTicks() * 2654435761u) ^ 0x6B43A9B5u;
  if (Noise.Seed == 0) Noise.Seed = 1;
  std::uint32_t x = Noise.Seed;
  x ^= x << 13;
  x ^= x >> 17;
  x ^= x << 5;
  Noise.Seed = x;
  return static_cast<std::uint8_t>(x % range);
}

// Characters that would act on the output filter or the caller's terminal:
// colour and macro codes, clear screen, flow control and the AVATAR codes.
// Ctrl-X (0x18) is among them: the filter takes it as the start of an
// embedded command, so noise could otherwise run a program.
constexpr std::uint8_t NoiseForbidden[] = {0x01, 0x06, 0x0B, 0x0C, 0x11, 0x13, 0x16, 0x17, 0x18, 0x19, 0x1A, 0x60};

bool NoiseAllowed(std::uint8_t ch) {
  for (std::uint8_t f : NoiseForbidden)
    if (ch == f) return false;
  return true;
}

template <int N>
void FunctionCommand() {
  HotkeyFunctionCommand(N);
}

struct Binding {
  std::uint8_t Code;
  terminal::HotkeyHandler Handler;
};
constexpr Binding DefaultBindings[] = {
    {ScanAltQ, HotkeyQuit},          {ScanAltO, HotkeyPagingOptions},   {ScanAltS, HotkeySecurity},
    {ScanAltG, HotkeyLineNoise},     {ScanAltH, HotkeyHangUp},          {ScanAltJ, HotkeyDosShell},
    {ScanAltL, HotkeyLockOut},       {ScanAltN, HotkeySysopNext},       {ScanUp, HotkeyMoreTime},
    {ScanDown, HotkeyLessTime},      {ScanAltF1, FunctionCommand<1>},   {ScanAltF2, FunctionCommand<2>},
    {ScanAltF3, FunctionCommand<3>}, {ScanAltF4, FunctionCommand<4>},   {ScanAltF5, FunctionCommand<5>},
    {ScanAltF6, FunctionCommand<6>}, {ScanAltF7, FunctionCommand<7>},   {ScanAltF8, FunctionCommand<8>},
    {ScanAltF9, FunctionCommand<9>}, {ScanAltF10, FunctionCommand<10>},
};

}  // namespace

void InstallDefaultHotkeys() {
  terminal::ClearHotkeys();
  for (const Binding& b : DefaultBindings) terminal::SetHotkey(b.Code, b.Handler);
}

void HotkeyQuit() { EndCall(); }

void HotkeyHangUp() {
  if (terminal::LocalLogin) EndCall();
  // The modem drops the line; the carrier watch then ends the call.
  terminal::SetDtr(false);
}

void HotkeyLockOut() {
  // The call ends here: no further minute may be taken (with its warning
  // text) in the middle of the lock-out message.
  FreezeTime(true);
  records::ExitInfo.User.Security = 0;
  if (!terminal::LocalLogin) terminal::PurgeOutput();
  terminal::SetStopKeys(CountedString());
  terminal::Write("`a255:`a7:");
  terminal::ClearScreen();
  if (terminal::ShowFile(CountedString("LockOut"), CountedString(), 0) == 1)
    terminal::WriteLn(session::LanguageText(37));
  session::WriteLogLine("User disconnected after lockout message.");
  terminal::WaitOutputDrained();
  // All remaining time is taken away and counted as used today, in steps
  // that fit the signed minute count.
  std::uint32_t left = records::ExitInfo.TimeRemaining;
  while (left > 0) {
    std::uint32_t step = left > 32767 ? 32767 : left;
    AdjustTime(static_cast<std::int16_t>(-static_cast<std::int32_t>(step)));
    left -= step;
  }
  terminal::SetDtr(false);
  EndCall();
}

void HotkeySysopNext() {
  records::ExitInfo.SysopNext = records::ExitInfo.SysopNext ? 0 : 1;
  if (!terminal::UserEditorOpen) ShowStatusPage(11);
}

void HotkeyPagingOptions() {
  if (terminal::UserEditorOpen) return;
  // The local speaker has nothing to switch off here: a bell on the console
  // is over as soon as it rang.
  WriteStatusRow(PromptRow1, "Paging options: Paging Hours/Off/oN. (H/O/N)");
  WriteStatusRow(PromptRow2, "");
  static constexpr std::string_view Choices = "HON";
  for (;;) {
    std::uint8_t key = static_cast<std::uint8_t>(util::UpCaseChar(static_cast<char>(ReadConsoleKey())));
    if (key == KeyEscape) break;
    std::size_t choice = key ? Choices.find(static_cast<char>(key)) : std::string_view::npos;
    if (choice != std::string_view::npos) {
      session::WritePageStatus(static_cast<std::uint8_t>(choice + 1));
      break;
    }
  }
  RedrawShownPage();
}

void HotkeySecurity() {
  if (terminal::UserEditorOpen) return;
  std::uint32_t value = records::ExitInfo.User.Security;
  bool firstKey = true;
  WriteStatusRow(PromptRow2, "");
  std::uint8_t key = 0;
  for (;;) {
    CountedString prompt("Enter new security: ");
    prompt += util::IntToStr(static_cast<std::int32_t>(value));
    prompt += "_";
    WriteStatusRow(PromptRow1, prompt);
    do {
      key = ReadConsoleKey();
    } while (key != KeyBackspace && key != KeyEnter && key != KeyEscape && (key < '0' || key > '9'));
    if (firstKey && key != KeyBackspace && key != KeyEnter) value = 0;
    firstKey = false;
    if (key == KeyEnter || key == KeyEscape) break;
    if (key == KeyBackspace) {
      value /= 10;
    } else {
      std::uint32_t next = value * 10 + static_cast<std::uint32_t>(key - '0');
      if (next <= 65535) value = next;
    }
  }
  if (key == KeyEnter) session::ApplySecurityLevel(static_cast<std::uint16_t>(value));
  RedrawShownPage();
}

void HotkeyMoreTime() {
  AdjustTime(1);
  if (!terminal::UserEditorOpen) ShowStatusPage(1);
}

void HotkeyLessTime() {
  // The next check counts one minute as passed; ticks already counted
  // towards the next minute are dropped.
  SetMinuteTicks(static_cast<std::uint16_t>(TicksPerMinute));
  if (!terminal::UserEditorOpen) ShowStatusPage(1);
  SuperviseCall();
}

void HotkeyLineNoise() {
  int sent = 0;
  while (sent < 51) {
    std::uint8_t ch = NoiseRandom(255);
    if (ch > 32) ch = NoiseRandom(255);
    if (ch > 32) ch = NoiseRandom(255);
    if (!NoiseAllowed(ch)) continue;
    char c = static_cast<char>(ch);
    terminal::Write(std::string_view(&c, 1));
    ++sent;
  }
}

void HotkeyDosShell() {
  bool localOnly = terminal::LocalOnly;
  terminal::SetLocalOnly(false);
  terminal::Write(session::ShellBeforeText);
  terminal::ScreenSave* screen = terminal::SaveWindow(1, 1, 80, 25);
  ShowStatusPage(10);
  std::uint8_t attr = ScreenSetAttr(0x07);
  ScreenClearWindow();
  ScreenSetAttr(attr);
  session::RunExternal(records::ConfigImage[records::ConfigOffset::ShellOption] ? "*C*M" : "*C");
  terminal::RestoreWindow(screen);
  terminal::Write(session::ShellAfterText);
  terminal::SetLocalOnly(localOnly);
}

void HotkeyFunctionCommand(int n) {
  if (n < 1 || n > 10) return;
  CountedString entry =
      records::ConfigString(records::ConfigOffset::FunctionKeys + 61 * static_cast<std::size_t>(n - 1));
  if (entry.Length() > 60) entry.SetLength(60);  // a damaged length byte never reads into the next entry
  CountedString command = util::Trim(entry);
  if (command.Empty() || command[0] == '?') return;
  if (command[0] == '#') {
    terminal::ShowFile(command.Sub(1), CountedString("sS"), 1);
    return;
  }
  terminal::ClearScreen();
  terminal::WriteLn(session::LanguageText(473));
  session::RunExternal(command);
}

void ResetHotkeys() {
  Noise = NoiseState{};
  HotkeyReadConsoleKey = ConsoleReadKey;
}

}  // namespace supervision
