// External programs: option codes, the caller's name kept to plain
// characters, the session on disk before and read back after, directories,
// and the process runner underneath.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cstdio>

#include "externalfixture.h"
#include "runtime/host/console.h"
#include "runtime/host/diagnostics.h"
#include "runtime/host/process.h"
#include "runtime/host/screen.h"
#include "runtime/host/settings.h"
#include "runtime/session/exitinfo.h"
#include "runtime/session/external.h"
#include "runtime/session/nodefiles.h"
#include "runtime/session/startup.h"
#include "runtime/terminal/fossil.h"
#include "runtime/terminal/keys.h"
#include "runtime/terminal/termstate.h"
#include "sessionfixture.h"
#include "support/testclock.h"

using namespace sessiontest;

namespace {

TEST_F(ExternalTest, OptionCodesBecomeArguments) {
  struct Case {
    const char* Line;
    std::vector<std::string> Args;
  } cases[] = {
      {"*c /C BATCH.BAT *n", {"/C", "BATCH.BAT", "3"}},
      {"*C", {}},
      {"*C*M", {}},
      {"  *C   spaced   out  ", {"spaced", "out"}},
      {"*C *X * *", {"*X", "*", "*"}},
      {"*C *b *G *p *r *t *A*D*!*0*1end", {"0", "0", "2", "0", "45", "end"}},
      {"*C *C", {}},  // the interpreter's own name as a parameter
  };
  records::SetNodeNumber(3);
  session::SetPortNumber(2);
  terminal::SetTerminalModes(false, terminal::AvatarMode);
  records::ExitInfo.UserRecordNumber = -4;
  for (const Case& c : cases) {
    std::remove((Dir / "args").c_str());
    session::RunExternal(c.Line);
    std::vector<std::string> expected = c.Args;
    if (std::string(c.Line) == "*C *C") expected = {Script};
    EXPECT_EQ(Args(), expected) << c.Line;
  }
}

// *F and *L are exactly one argument each, whatever the name holds: blanks
// stay inside it, an empty part is still there, and the shell's characters go.
TEST_F(ExternalTest, CallersNameIsOnlyEverPlainParameters) {
  struct Case {
    std::string Name;
    const char* Line;
    std::vector<std::string> Args;
  } cases[] = {
      {"JOHN SMITH", "*C *F *L", {"JOHN", "SMITH"}},
      {"CHER", "*C *F *L", {"CHER", "CHER"}},
      {"JOHN SMITH --force -rf /srv/bbs", "*C *F *L", {"JOHN", "SMITH --force -rf /srv/bbs"}},
      {"JOHN SMITH --force -rf /srv/bbs", "*C --user=*L now", {"--user=SMITH --force -rf /srv/bbs", "now"}},
      {"JOHN SMITH --force -rf /srv/bbs", "*C *L*F", {"SMITH --force -rf /srv/bbsJOHN"}},
      {"a;rm -rf x", "*C *F *L", {"arm", "-rf x"}},
      {"$(touch pwned) `touch pwned2`", "*C *F *L", {"touch", "pwned touch pwned2"}},
      {"A|B>C <D&E", "*C *F *L", {"ABC", "DE"}},
      {"x\"y' *?[]{}#~=%!\\", "*C *F *L", {"xy", ""}},
      {"TAB\tBED NL\nX", "*C *F *L", {"TABBED", "NLX"}},
      {"JOHN ", "*C *F *L 3", {"JOHN", "", "3"}},
      {"", "*C *F *L 3", {"", "", "3"}},
      {"J  SMITH JR", "*C *L", {" SMITH JR"}},
  };
  for (const Case& c : cases) {
    std::remove((Dir / "args").c_str());
    WriteBytes(Dir / "EXITINFO.BBS", ExitInfoFile(c.Name));
    session::LoadExitInfo();
    session::RunExternal(c.Line);
    EXPECT_EQ(Args(), c.Args) << c.Name << " / " << c.Line;
  }
  EXPECT_FALSE(Exists(Dir / "pwned"));
  EXPECT_FALSE(Exists(Work + "/pwned"));
}

TEST_F(ExternalTest, ProgramSeesTheStoredSessionAndItsChangesAreReadBack) {
  records::ExitInfo.TimeRemaining = 33;
  records::ExitInfo.WantsChat = 0;
  session::RunExternal("*C");
  std::string seen = ReadText(Dir / "seen.bbs");
  ASSERT_EQ(seen.size(), records::ExitInfoSize);
  EXPECT_EQ(static_cast<std::uint8_t>(seen[1293]), 33);
  EXPECT_EQ(unsigned{records::ExitInfo.WantsChat}, 1);  // the program's change survives
  EXPECT_EQ(unsigned{records::ExitInfo.TimeRemaining}, 33);

  session::RunExternal("*C *#");
  EXPECT_EQ(unsigned{records::ExitInfo.WantsChat}, 0);
}

TEST_F(ExternalTest, NodeRecordStatusIsPutBack) {
  Bytes rec = UserOnRecord("JOHN SMITH", 1);
  rec[101] = 255;
  PutString(rec, 103, "In a door");
  WriteBytes(Dir / "USERON.BBS", rec);
  std::uint8_t record[session::NodeRecordSize];
  std::memcpy(record, rec.data(), session::NodeRecordSize);
  session::SetNodeRecord(record, 0);
  session::RunExternal("*C");
  std::string after = ReadText(Dir / "USERON.BBS");
  EXPECT_EQ(after, std::string(rec.begin(), rec.end()));
}

TEST_F(ExternalTest, LongInterpreterPathIsNotCut) {
  std::string deep = Dir.Sub("a-directory-name-long-enough-to-pass-forty-characters");
  std::string interp = deep + "/interp.sh";
  std::rename(Script.c_str(), interp.c_str());
  setenv("COMSPEC", interp.c_str(), 1);
  ReloadHostSettings();
  session::RunExternal("*C *C");
  EXPECT_EQ(Args(), std::vector<std::string>{interp});
}

TEST_F(ExternalTest, MissingProgramIsNotReported) {
  records::ExitInfo.TimeRemaining = 21;
  session::RunExternal("no-such-program-here --flag");
  EXPECT_EQ(unsigned{records::ExitInfo.TimeRemaining}, 21);  // stored before, read back after
  EXPECT_EQ(std::filesystem::current_path(), std::filesystem::canonical(Work));
}

TEST(ProcessTest, RunProgramResults) {
  // The program's own exit code comes back unchanged, while -1 marks one that could not be
  // started. "true" has no slash and is still found.
  EXPECT_EQ(RunProgram("/bin/sh", {"-c", "exit 3"}), 3);
  EXPECT_EQ(RunProgram("true", {}), 0);
  EXPECT_EQ(RunProgram("/no/such/program", {}), -1);
  EXPECT_EQ(RunProgram("", {}), -1);
}

// The program gets the sysop's terminal as a blocking standard input and
// output while the console is suspended, not the door's own stdio.
TEST(ProcessTest, ProgramTalksToTheSysopsTerminal) {
  int master = -1, slave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  // Non-blocking, so that a read with nothing left to deliver returns instead of hanging the test.
  fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
  const char* saved = std::getenv("KESTRA_CONSOLE");
  std::string savedConsole = saved ? saved : "";
  setenv("KESTRA_CONSOLE", ttyname(slave), 1);
  ReloadHostSettings();
  setenv("TERM", "xterm-256color", 1);
  ScreenReset();
  ConsoleInit();
  ConsoleRefresh();
  ConsoleSuspend();
  // Reads until 200 ms pass in silence. End of file would not serve as the signal, because this
  // process keeps the slave side open.
  auto drain = [&] {
    std::string got;
    char buf[4096];
    for (;;) {
      pollfd p{master, POLLIN, 0};
      if (poll(&p, 1, 200) <= 0) break;
      ssize_t n = read(master, buf, sizeof buf);
      if (n <= 0) break;
      got.append(buf, static_cast<std::size_t>(n));
    }
    return got;
  };
  // Discards what drawing and suspending the console sent, leaving only the program's exchange for
  // the comparison.
  drain();
  // Typed before the program starts; the terminal holds the line until the shell's read takes it.
  ASSERT_EQ(write(master, "hi\n", 3), 3);
  EXPECT_EQ(RunProgram("/bin/sh", {"-c", "read x; echo got:$x; test -t 1 && echo tty"}), 0);
  // The first line is the terminal's own echo of the input, and each newline arrives as "\r\n", so
  // the program ran with the terminal in ordinary line mode. The last line appears only if
  // standard output is a terminal.
  EXPECT_EQ(drain(), "hi\r\ngot:hi\r\ntty\r\n");
  ConsoleResume();
  ConsoleRestore();
  if (saved) setenv("KESTRA_CONSOLE", savedConsole.c_str(), 1);
  else setenv("KESTRA_CONSOLE", "none", 1);
  // The console moves back to its former setting before the pseudo-terminal's two ends are closed.
  ReloadHostSettings();
  ConsoleInit();
  close(slave);
  close(master);
  ScreenReset();
}

// A forwarder forked from this process logs into a file by its path (it
// keeps no descriptor of ours).
std::string ForwardedLog;
void LogToFile(int priority, std::string_view line) {
  std::FILE* f = std::fopen(ForwardedLog.c_str(), "ab");
  if (!f) return;
  std::fprintf(f, "%d %.*s\n", priority, static_cast<int>(line.size()), line.data());
  std::fclose(f);
}

// Under inetd the caller's socket is standard output and error too: a
// program's error text goes to the system log line by line, never to the
// caller, and the forwarder holds nothing of the caller's connection, so it
// ends with the door even while a process the program left behind still
// holds the program's standard error.
TEST(ProcessTest, ProgramsStandardErrorGoesToTheSystemLogNotToTheCaller) {
  TempDir dir;
  ForwardedLog = dir / "log";
  std::string leftPid = dir / "left.pid";
  int sock[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sock), 0);
  setenv("KESTRA_LINE", ("telnetd-fd:" + std::to_string(sock[0])).c_str(), 1);
  ReloadHostSettings();
  ConsoleInit();  // KESTRA_CONSOLE=none
  SetSysLogProc(LogToFile);
  int savedOut = dup(1), savedErr = dup(2);
  dup2(sock[0], 1);
  dup2(sock[0], 2);
  int status = RunProgram("/bin/sh", {"-c",
                                      "echo to the caller; echo first complaint >&2; printf 'second\\r\\n\\nlast' >&2; "
                                      "sleep 60 </dev/null >/dev/null & echo $! > '" +
                                          leftPid + "'"});
  dup2(savedOut, 1);
  dup2(savedErr, 2);
  close(savedOut);
  close(savedErr);
  close(sock[0]);
  SetSysLogProc(nullptr);
  unsetenv("KESTRA_LINE");
  ReloadHostSettings();
  EXPECT_EQ(status, 0);
  std::string caller;
  char buf[256];
  for (;;) {
    pollfd p{sock[1], POLLIN, 0};
    if (poll(&p, 1, 10000) <= 0) break;  // the connection's end arrives at once unless someone still holds it
    ssize_t n = read(sock[1], buf, sizeof buf);
    if (n <= 0) {
      caller += n == 0 ? "<end>" : "<error>";
      break;
    }
    caller.append(buf, static_cast<std::size_t>(n));
  }
  EXPECT_EQ(caller, "to the caller\n<end>");
  close(sock[1]);
  // The left-behind process holds the pipe: the last line comes once it ends.
  pid_t left = static_cast<pid_t>(std::atoi(ReadText(leftPid).c_str()));
  ASSERT_GT(left, 0);
  kill(left, SIGTERM);
  std::string want = std::to_string(LOG_WARNING) + " first complaint\n" + std::to_string(LOG_WARNING) + " second\n" +
                     std::to_string(LOG_WARNING) + " last\n";
  for (int i = 0; i < 500 && ReadText(ForwardedLog) != want; ++i) poll(nullptr, 0, 20);
  EXPECT_EQ(ReadText(ForwardedLog), want);
}

// Dispositions the door ignores survive exec, and a blocked signal stays
// blocked: the program starts with every signal at its default, none blocked.
TEST(ProcessTest, ProgramStartsWithDefaultSignalsNoneBlocked) {
  struct sigaction ignore {
  }, old[3]{};
  sigemptyset(&ignore.sa_mask);
  ignore.sa_handler = SIG_IGN;
  const int ignored[] = {SIGXFSZ, SIGPIPE, SIGUSR1};
  for (int i = 0; i < 3; ++i) sigaction(ignored[i], &ignore, &old[i]);
  sigset_t block, oldMask;
  sigemptyset(&block);
  sigaddset(&block, SIGUSR2);
  sigprocmask(SIG_BLOCK, &block, &oldMask);
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  int savedOut = dup(1);
  dup2(out[1], 1);
  close(out[1]);
  int status = RunProgram("grep", {"-E", "^Sig(Blk|Ign):", "/proc/self/status"});
  dup2(savedOut, 1);
  close(savedOut);
  sigprocmask(SIG_SETMASK, &oldMask, nullptr);
  for (int i = 0; i < 3; ++i) sigaction(ignored[i], &old[i], nullptr);
  std::string got;
  char buf[256];
  ssize_t n;
  while ((n = read(out[0], buf, sizeof buf)) > 0) got.append(buf, static_cast<std::size_t>(n));
  close(out[0]);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(got, "SigBlk:\t0000000000000000\nSigIgn:\t0000000000000000\n");
}

TEST(ProcessTest, CommandInterpreterChoice) {
  const char* c = std::getenv("COMSPEC");
  const char* s = std::getenv("SHELL");
  // Copies, because the loop changes both variables and the pointers from getenv may not survive
  // that.
  std::string savedC = c ? c : "", savedS = s ? s : "";
  struct Case {
    const char* Comspec;
    const char* Shell;
    const char* Expected;
  } cases[] = {
      {"/usr/bin/comspec", "/bin/bash", "/usr/bin/comspec"},
      {nullptr, "/bin/bash", "/bin/bash"},
      {nullptr, nullptr, "/bin/sh"},
      {"", "", "/bin/sh"},
  };
  // The last case sets both variables to nothing, which must count the same as leaving them unset.
  for (const Case& k : cases) {
    if (k.Comspec) setenv("COMSPEC", k.Comspec, 1);
    else unsetenv("COMSPEC");
    if (k.Shell) setenv("SHELL", k.Shell, 1);
    else unsetenv("SHELL");
    ReloadHostSettings();
    EXPECT_EQ(CommandInterpreter(), k.Expected);
  }
  if (c) setenv("COMSPEC", savedC.c_str(), 1);
  else unsetenv("COMSPEC");
  if (s) setenv("SHELL", savedS.c_str(), 1);
  else unsetenv("SHELL");
  // Settings keep the last case's values until they are read again, so this follows the restored
  // variables.
  ReloadHostSettings();
}

}  // namespace
