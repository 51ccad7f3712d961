/*
 * Runs the sysop's hotkeys against a door session and checks what each leaves behind in the
 * session record, the status rows, the caller's line and the files of a scratch directory. Keys
 * arrive by two routes: Type scripts the prompts that read the console themselves, while Press
 * queues keys for the poll that picks out hotkeys. Handlers that end the program run in a death
 * test's child, where an exit procedure prints the state for the parent to match. The parent's own
 * record does not see those changes, but the log files are shared through the scratch directory.
 */
#include <gtest/gtest.h>

#include <dirent.h>
#include <stdlib.h>
#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "runtime/host/exit.h"
#include "supervision/fixture.h"
#include "support/scratchdir.h"

namespace {

using namespace supervision_test;

// One directory for a test and the death tests' children it starts (they
// inherit the environment).
std::string TempDir() {
  // A child that runs the test again from the start finds the variable already set and takes the
  // parent's directory instead of making its own. Without that the parent could not read the log
  // its child wrote.
  static std::string dir;
  if (dir.empty()) {
    if (const char* inherited = std::getenv("KESTRA_HOTKEYS_TEST_DIR")) {
      dir = inherited;
    } else {
      static testsupport::ScratchDir scratch("kestra-hotkeys");
      dir = scratch.Path;
      setenv("KESTRA_HOTKEYS_TEST_DIR", dir.c_str(), 1);
    }
  }
  return dir;
}

// The paging status file, whatever spelling the door gave it when it created it.
std::string PageStatPath() {
  // The name is matched without regard to case. With no match the upper-case path is returned, so
  // removing it does no harm and reading it gives an empty string.
  if (DIR* dir = opendir(TempDir().c_str())) {
    while (dirent* entry = readdir(dir)) {
      if (strcasecmp(entry->d_name, "PAGESTAT.RA") == 0) {
        std::string path = TempDir() + "/" + entry->d_name;
        closedir(dir);
        return path;
      }
    }
    closedir(dir);
  }
  return TempDir() + "/PAGESTAT.RA";
}

// A file that cannot be opened reads as an empty string; PagingOptions uses this to show that
// nothing was written.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// Keys typed at the console for the prompts that read it directly; each read
// also records what the prompt row showed at that moment.
struct ConsoleScript {
  std::string Keys;
  std::size_t Next = 0;
  std::vector<std::string> PromptRows;
};
ConsoleScript Script;

// The row is recorded before the key is handed over, so entry k shows the prompt after k keys. The
// last entry is the prompt as it stood before the final key took effect. When the script runs out
// the test fails, and ESC is returned so that the prompt can still end.
std::uint8_t ScriptedKey() {
  Script.PromptRows.push_back(Row(23));
  if (Script.Next >= Script.Keys.size()) {
    ADD_FAILURE() << "the prompt read more keys than were typed";
    return 0x1B;
  }
  return static_cast<std::uint8_t>(Script.Keys[Script.Next++]);
}

// Starts a fresh script, so key position and recorded rows of an earlier case do not carry over.
void Type(std::string keys) {
  Script = ConsoleScript{};
  Script.Keys = std::move(keys);
  supervision::HotkeyReadConsoleKey = ScriptedKey;
}

// LIMITS.RA: level, daily minutes, then download limits.
std::string LimitsRecord(std::uint16_t level, std::uint16_t minutes) {
  // Both words are stored low byte first: 300 minutes would become 0x2C, 0x01. The rest of the 80
  // bytes stays zero.
  std::string r(80, '\0');
  r[0] = static_cast<char>(level & 0xFF);
  r[1] = static_cast<char>(level >> 8);
  r[2] = static_cast<char>(minutes & 0xFF);
  r[3] = static_cast<char>(minutes >> 8);
  return r;
}

// The base session for the expected numbers: security 100, 5 minutes used, 20 remaining, and
// limits of 30 minutes at level 10 and 90 at level 50.
class Hotkeys : public ::testing::Test {
 protected:
  void SetUp() override {
    StartRemote();
    records::SetSystemDir(CountedString(TempDir() + "/"));
    // The same directory serves as system and working directory, so LIMITS.RA is found whichever
    // is searched.
    records::SetWorkingDir(records::SystemDir);
    std::remove(PageStatPath().c_str());
    WriteFile(TempDir() + "/LIMITS.RA", LimitsRecord(10, 30) + LimitsRecord(50, 90));
    PutConfigString(records::ConfigOffset::LogFileName, TempDir() + "/HOTKEYS.LOG");
    records::ExitInfo.BaudRate = 2400;
    records::ExitInfo.User.Name.Set("Joe Caller");
    records::ExitInfo.User.Security = 100;
    records::ExitInfo.User.MinutesUsed = 5;
    records::ExitInfo.User.ScreenLength = 24;
    records::ExitInfo.TimeRemaining = 20;
    supervision::InstallDefaultHotkeys();
    supervision::InstallDefaultWatchHandlers();
    supervision::ShowStatusPage(11);
    // Gives the watch its starting point; the next line then discards whatever set-up sent, so
    // tests compare their own output alone.
    supervision::SuperviseCall();
    Sent();
  }
  void TearDown() override {
    // Exit procedures are set in the parent too, so one is taken out here before it can reach the
    // next test.
    SetExitProc(nullptr);
    Stop();
  }
};

TEST_F(Hotkeys, DefaultBindings) {
  struct Case {
    std::uint8_t Code;
    terminal::HotkeyHandler Handler;
  };
  const Case cases[] = {
      {0x10, supervision::HotkeyQuit},
      {0x18, supervision::HotkeyPagingOptions},
      {0x1F, supervision::HotkeySecurity},
      {0x22, supervision::HotkeyLineNoise},
      {0x23, supervision::HotkeyHangUp},
      {0x24, supervision::HotkeyDosShell},
      {0x26, supervision::HotkeyLockOut},
      {0x31, supervision::HotkeySysopNext},
      {0x48, supervision::HotkeyMoreTime},
      {0x50, supervision::HotkeyLessTime},
      {0x2E, nullptr},
      {0x12, nullptr},
  };
  for (const Case& c : cases) EXPECT_EQ(terminal::HotkeyTable[c.Code], c.Handler) << int(c.Code);
  // The total catches a handler bound to a code the table above does not list. It also shows that
  // plain function keys such as F3 (0x3D) have no entry here, though the key poll acts on them.
  int bound = 0;
  for (terminal::HotkeyHandler h : terminal::HotkeyTable) bound += h != nullptr;
  EXPECT_EQ(bound, 20);  // the ten above with a handler and Alt+F1 to Alt+F10
  for (int code = 0x68; code <= 0x71; ++code) EXPECT_NE(terminal::HotkeyTable[code], nullptr) << code;
}

TEST_F(Hotkeys, SecurityPrompt) {
  struct Case {
    std::string Keys;
    std::uint16_t Security;
    std::uint16_t Remaining;
    const char* LastPrompt;
  };
  // The minutes come from the highest level not above the new one, less the 5 used: 100 falls to
  // level 50, giving 90 - 5 = 85, and 10 gives 30 - 5 = 25. A first digit replaces the old value,
  // while a first backspace edits it. 65536 is one more than 16 bits hold, and its last digit is
  // not taken. Alt+B arrives as 0 and 0x30, the code of "0", so the pair must be swallowed whole.
  // Its literal is split because "\x307" would read as one escape.
  const Case cases[] = {
      {"50\r", 50, 85, "Enter new security: 50_"},   // LIMITS.RA level 50: 90 minutes less 5 used
      {"\b\r", 10, 25, "Enter new security: 10_"},   // BS first keeps the old value: 100 / 10
      {"7\x1b", 100, 20, "Enter new security: 7_"},  // ESC changes nothing
      {"65536\x1b", 100, 20, "Enter new security: 6553_"},
      {"x5\r", 5, 1, "Enter new security: 5_"},  // no level at or below 5: one minute
      {"12\b\b3\r", 3, 1, "Enter new security: 3_"},
      {"\r", 100, 85, "Enter new security: 100_"},  // Enter alone applies the old level again
      {std::string("\0\x30"
                   "7\r",
                   4),
       7, 1, "Enter new security: 7_"},  // Alt+B is not a "0"
  };
  for (const Case& c : cases) {
    // An applied case changes both fields, so they are put back first; MinutesUsed stays at 5
    // throughout.
    records::ExitInfo.User.Security = 100;
    records::ExitInfo.TimeRemaining = 20;
    Type(c.Keys);
    supervision::HotkeySecurity();
    EXPECT_EQ(+records::ExitInfo.User.Security, c.Security) << c.Keys;
    EXPECT_EQ(+records::ExitInfo.TimeRemaining, c.Remaining) << c.Keys;
    // Stops the test here if no key was read, since back() on an empty vector is undefined.
    ASSERT_FALSE(Script.PromptRows.empty());
    EXPECT_EQ(Script.PromptRows.back(), Padded(c.LastPrompt)) << c.Keys;
    // The page on show comes back afterwards.
    EXPECT_EQ(Row(23).substr(0, 10), "Joe Caller");
  }
  EXPECT_EQ(Sent(), "");  // the caller sees nothing of it
}

TEST_F(Hotkeys, SecurityPromptRowsInTheStatusColours) {
  supervision::ShowStatusPage(13);
  Type("\x1b");
  supervision::HotkeySecurity();
  EXPECT_EQ(Script.PromptRows[0], Padded("Enter new security: 100_"));
  EXPECT_EQ(records::ExitInfo.StatusLinePage, 3);
  EXPECT_EQ(Row(23).substr(0, 9), "UpLoads: ");
  terminal::SetUserEditorOpen(true);
  // With an empty script a read would both fail the test and record a row, so an empty list proves
  // that neither prompt opened.
  Type("");
  supervision::HotkeySecurity();  // does nothing while the user editor is open
  supervision::HotkeyPagingOptions();
  EXPECT_TRUE(Script.PromptRows.empty());
}

TEST_F(Hotkeys, PagingOptions) {
  struct Case {
    const char* Keys;
    const char* Stored;  // first byte of PAGESTAT.RA, "" when none written
    const char* PageMark;
  };
  // Letters work in either case, and a key that is no choice is passed over, as the x before O
  // shows. A null mark means the status row is not checked.
  const Case cases[] = {
      {"n", "3", "[PAGE ON]"}, {"xO", "2", "[PAGE OFF]"}, {"h", "1", nullptr},
      {"\x1b", "", nullptr},   {"H", "1", nullptr},
  };
  for (const Case& c : cases) {
    // Otherwise the ESC case would find the file left by the case before it.
    std::remove(PageStatPath().c_str());
    Type(c.Keys);
    supervision::HotkeyPagingOptions();
    std::string stored = ReadFile(PageStatPath());
    EXPECT_EQ(stored.substr(0, 1), c.Stored) << c.Keys;
    EXPECT_EQ(Script.PromptRows.front(), Padded("Paging options: Paging Hours/Off/oN. (H/O/N)")) << c.Keys;
    if (c.PageMark) { EXPECT_EQ(Row(23).substr(58, std::string(c.PageMark).size()), c.PageMark) << c.Keys; }
  }
}

TEST_F(Hotkeys, SysopNextTogglesTheMark) {
  supervision::HotkeySysopNext();
  EXPECT_EQ(records::ExitInfo.SysopNext, 1);
  EXPECT_EQ(Row(24).substr(38, 4), "[SN]");
  supervision::HotkeySysopNext();
  EXPECT_EQ(records::ExitInfo.SysopNext, 0);
  EXPECT_EQ(Row(24).substr(38, 4), "    ");
  terminal::SetUserEditorOpen(true);
  // A marker in the first cell of the flag: it survives only if nothing is drawn there, while the
  // flag itself still changes.
  ScreenPutCell(38, 24, 'x', 0x07);
  supervision::HotkeySysopNext();
  EXPECT_EQ(records::ExitInfo.SysopNext, 1);
  EXPECT_EQ(ScreenCharAt(38, 24), 'x');  // not drawn while the editor is open
}

TEST_F(Hotkeys, OneMinuteMoreAndLess) {
  supervision::ShowStatusPage(3);
  supervision::HotkeyMoreTime();
  EXPECT_EQ(+records::ExitInfo.TimeRemaining, 21);
  EXPECT_EQ(+records::ExitInfo.User.MinutesUsed, 4);
  EXPECT_EQ(records::ExitInfo.StatusLinePage, 1);
  EXPECT_EQ(Row(24).substr(0, 30), "Security: 100   Time: 21 mins ");

  // One minute less leaves 2, which brings the warning to the caller checked at the end.
  // MinutesUsed goes back from 4 to 5.
  records::ExitInfo.TimeRemaining = 3;
  // 500 ticks are less than a minute, so the watch counts them without charging anything.
  testclock::Advance(500);  // ticks counted towards the next minute are dropped
  supervision::SuperviseCall();
  EXPECT_EQ(supervision::MinuteTicks, 500);
  supervision::ShowStatusPage(3);
  supervision::HotkeyLessTime();
  EXPECT_EQ(+records::ExitInfo.TimeRemaining, 2);
  EXPECT_EQ(+records::ExitInfo.User.MinutesUsed, 5);
  EXPECT_EQ(supervision::MinuteTicks, 0);
  EXPECT_EQ(records::ExitInfo.StatusLinePage, 1);
  EXPECT_EQ(Row(24).substr(0, 30), "Security: 100   Time: 2 mins  ");
  EXPECT_EQ(Sent(), "WARNING -- Time remaining: 2 minutes!\a\r\n");
}

// Runs as the exit procedure inside the ending child; its stderr is what the death tests match.
void ReportEnd() {
  ReportTimeFields();
  std::fprintf(stderr, "Carrier=%d\n", terminal::CarrierPresent() ? 1 : 0);
}

TEST_F(Hotkeys, LessTimeOnTheLastMinuteEndsTheCall) {
  records::ExitInfo.TimeRemaining = 1;
  SetExitProc(ReportEnd);
  EXPECT_EXIT(supervision::HotkeyLessTime(), ::testing::ExitedWithCode(0), "TimeRemaining=0 MinutesUsed=6");
}

// The time fields stay as they were and the carrier is still up, which sets this key apart from
// the hang-up and lock-out keys.
TEST_F(Hotkeys, QuitEndsAtOnceWithoutHangingUp) {
  SetExitProc(ReportEnd);
  EXPECT_EXIT(supervision::HotkeyQuit(), ::testing::ExitedWithCode(0), "TimeRemaining=20 .*\nCarrier=1");
}

// On a remote call the handler returns after dropping the line; it is the next pass of the watch
// that logs the loss and ends the program.
TEST_F(Hotkeys, HangUpOnARemoteCallLowersDtrAndTheWatchEndsTheCall) {
  supervision::HotkeyHangUp();
  EXPECT_FALSE(terminal::CarrierPresent());
  SetExitProc(ReportEnd);
  EXPECT_EXIT(supervision::SuperviseCall(), ::testing::ExitedWithCode(0), "TimeRemaining=20");
  std::string log = ReadFile(TempDir() + "/HOTKEYS.LOG");
  EXPECT_NE(log.find("Carrier lost.\r\n"), std::string::npos);
}

// Does not use the fixture, which would start a remote caller, so it has to start and stop its own
// session.
TEST(HotkeysLocal, HangUpInALocalLoginEndsAtOnce) {
  StartLocal();
  SetExitProc(ReportTimeFields);
  EXPECT_EXIT(supervision::HotkeyHangUp(), ::testing::ExitedWithCode(0), "TimeRemaining=");
  SetExitProc(nullptr);
  Stop();
}

// The sent bytes exist in the child's memory, so they must be examined here. Only the end is
// compared, which allows for earlier output, and the size test keeps the subtraction from
// wrapping.
void ReportLockOut() {
  ReportEnd();
  std::string sent = LineTakeSent();
  const std::string text = "Sorry, but your access to this system has been suspended by the sysop.\r\n";
  bool ends = sent.size() >= text.size() && sent.compare(sent.size() - text.size(), text.size(), text) == 0;
  std::fprintf(stderr, "TextSent=%d\n", ends ? 1 : 0);
}

TEST_F(Hotkeys, LockOutWithoutAFileSendsTheTextTakesEverythingAndHangsUp) {
  // Clears lines of earlier tests, so the last line read below comes from this lock-out. The
  // remaining 20 minutes are added to the 5 used, giving 25.
  std::remove((TempDir() + "/HOTKEYS.LOG").c_str());
  SetExitProc(ReportLockOut);
  EXPECT_EXIT(supervision::HotkeyLockOut(), ::testing::ExitedWithCode(0),
              "TimeRemaining=0 MinutesUsed=25 Security=0\nCarrier=0\nTextSent=1");
  std::string log = ReadFile(TempDir() + "/HOTKEYS.LOG");
  const std::string line = "User disconnected after lockout message.\r\n";
  ASSERT_GE(log.size(), line.size());
  EXPECT_EQ(log.substr(log.size() - line.size()), line);
}

TEST_F(Hotkeys, LockOutTakesEveryMinuteOfALargeAllowance) {
  // The used minutes are a signed 16-bit field, so 50000 is stored as 50000 - 65536 = -15536.
  records::ExitInfo.TimeRemaining = 50000;
  records::ExitInfo.User.MinutesUsed = 0;
  SetExitProc(ReportEnd);
  EXPECT_EXIT(supervision::HotkeyLockOut(), ::testing::ExitedWithCode(0),
              "TimeRemaining=0 MinutesUsed=-15536 Security=0");
}

TEST_F(Hotkeys, LineNoiseNeverSendsTheMeaningfulCharacters) {
  const std::string forbidden("\x01\x06\x0B\x0C\x11\x13\x16\x17\x18\x19\x1A\x60", 12);
  std::size_t controls = 0;
  for (int press = 0; press < 500; ++press) {
    supervision::HotkeyLineNoise();
    std::string sent = Sent();
    ASSERT_EQ(sent.size(), 51u) << press;
    ASSERT_EQ(sent.find_first_of(forbidden), std::string::npos) << press;
    for (unsigned char c : sent) controls += c < 32;
  }
  // The bound is 25500 / 6 = 4250. An even choice among 256 byte values would give about 25500 / 8
  // = 3187 control characters, so passing shows that they are favoured.
  EXPECT_GT(controls, 500u * 51u / 6);  // control characters are frequent
}

TEST_F(Hotkeys, FunctionKeyCommands) {
  const std::string dir = TempDir() + "/";
  WriteFile(dir + "FKEY.ASC", "hello from a display file\r\n");
  PutConfigString(records::ConfigOffset::DisplayDir, dir);
  // The commands lie 61 bytes apart, so key n starts at 61 * (n - 1). Blanks around a command are
  // ignored, and of these texts those starting with # name a display file.
  PutConfigString(records::ConfigOffset::FunctionKeys + 61 * 0, "  ? not a command");
  PutConfigString(records::ConfigOffset::FunctionKeys + 61 * 1, "   ");
  PutConfigString(records::ConfigOffset::FunctionKeys + 61 * 2, " #FKEY ");
  PutConfigString(records::ConfigOffset::FunctionKeys + 61 * 3, "#NOSUCHFILE");
  supervision::HotkeyFunctionCommand(1);
  supervision::HotkeyFunctionCommand(2);
  EXPECT_EQ(Sent(), "");
  // Goes through the table to check that 0x68 + 2 really runs the third command.
  terminal::HotkeyTable[0x6A]();  // Alt+F3
  EXPECT_EQ(Sent(), "hello from a display file\r\n");
  supervision::HotkeyFunctionCommand(4);
  EXPECT_EQ(Sent(), "");
}

// --- Hotkeys as the key poll runs them -------------------------------------

struct LocalScript {
  std::string Keys;
  std::size_t Next = 0;
};
LocalScript Local;
bool LocalPressed() { return Local.Next < Local.Keys.size(); }
std::uint8_t LocalRead() { return LocalPressed() ? static_cast<std::uint8_t>(Local.Keys[Local.Next++]) : 0; }
const terminal::LocalKeyProcs LocalProcs{LocalPressed, LocalRead};

// An extended key is a zero byte followed by its code, so callers must build the string with an
// explicit length or it would end at the zero.
void Press(std::string keys) {
  Local = LocalScript{};
  Local.Keys = std::move(keys);
  terminal::InstallLocalKeySource(&LocalProcs);
}

TEST_F(Hotkeys, StatusFunctionKeyShowsItsPageAndTheProgramGetsNothing) {
  Press(std::string("\0\x3D", 2));  // F3
  terminal::PollKeys();
  EXPECT_EQ(records::ExitInfo.StatusLinePage, 3);
  EXPECT_TRUE(terminal::LocalKeys.Empty());
  Press(std::string("\0\x2E", 2));  // Alt+C has no handler: the program gets it
  terminal::PollKeys();
  EXPECT_EQ(terminal::LocalKeys.View(), std::string_view("\0\x2E", 2));
  terminal::InstallLocalKeySource(nullptr);
}

TEST_F(Hotkeys, HotkeyInsideAHandlerIsAnOrdinaryKey) {
  // Static because the handler is a plain function pointer, so its lambda cannot capture a local.
  static std::string seen;
  seen.clear();
  terminal::SetHotkey(0x42, [] {  // F8: a handler that reads two keys itself
    seen += static_cast<char>(terminal::GetKey());
    seen += static_cast<char>(terminal::GetKey());
  });
  // Hotkeys are off while a handler runs, so GetKey hands over 0 and 0x10 as two ordinary bytes.
  // Were Alt+Q acted on, it would end the test program itself.
  Press(std::string("\0\x42\0\x10", 4));  // F8, then Alt+Q while F8's handler runs
  terminal::PollKeys();
  EXPECT_EQ(seen, std::string("\0\x10", 2));  // Alt+Q did not end the call
  EXPECT_TRUE(terminal::HotkeysEnabled);
  terminal::InstallLocalKeySource(nullptr);
}

TEST_F(Hotkeys, HotkeyDuringOutputLosesNothing) {
  std::string text;
  for (int i = 0; i < 20; ++i) text += "line " + std::to_string(i) + " of the door's output\r\n";
  Press(std::string("\0\x31", 2));  // Alt+N in the middle of the write
  terminal::Write(text);
  // The key toggles a mark on the local status row, and none of that drawing may reach the caller
  // or break into the text.
  EXPECT_EQ(Sent(), text);
  EXPECT_EQ(records::ExitInfo.SysopNext, 1);
  terminal::InstallLocalKeySource(nullptr);
}

TEST_F(Hotkeys, HotkeyDuringADisplayFileLosesNothing) {
  const std::string dir = TempDir() + "/";
  std::string body;
  for (int i = 0; i < 10; ++i) body += "display line " + std::to_string(i) + "\r\n";
  WriteFile(dir + "SHOWN.ASC", body);
  PutConfigString(records::ConfigOffset::DisplayDir, dir);
  Press(
      std::string("\0\x31"
                  "\0\x48",
                  4));  // Alt+N, then cursor up: one minute more
  terminal::ShowFile(CountedString("SHOWN"), CountedString("sS"), 0);
  EXPECT_EQ(Sent(), body);
  // Together with the 21 minutes below, this shows that both queued hotkeys ran while the file was
  // being shown.
  EXPECT_EQ(records::ExitInfo.SysopNext, 1);
  EXPECT_EQ(+records::ExitInfo.TimeRemaining, 21);
  terminal::InstallLocalKeySource(nullptr);
}

}  // namespace
