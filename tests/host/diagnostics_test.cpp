#include "runtime/host/diagnostics.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "runtime/host/console.h"
#include "runtime/host/exit.h"
#include "runtime/host/files.h"
#include "runtime/host/line.h"
#include "runtime/host/settings.h"
#include "support/scratchdir.h"

namespace {

class Diagnostics : public ::testing::Test {
 protected:
  void SetUp() override {
    Dir = testsupport::MakeScratchDir("kestra-diag");
    std::ofstream(Dir + "/Present.Txt") << "x";
    std::filesystem::create_directory(Dir + "/Sub");
    setenv("KESTRA_DRIVE_C", Dir.c_str(), 1);
    unsetenv("KESTRA_DRIVE_Q");
    ReloadHostSettings();
    ResetDiagnostics();
  }
  void TearDown() override {
    unsetenv("KESTRA_DRIVE_C");
    unsetenv("KESTRA_LINE");
    ReloadHostSettings();
    ResetDiagnostics();
    testsupport::RemoveScratchDir(Dir);
  }
  std::string Dir;
};

// Each failing operation names the POSIX path it tried and the reason.
TEST_F(Diagnostics, AFailedFileOperationNamesItsPathAndTheReason) {
  struct Case {
    const char* Path;
    // The lambdas below capture nothing, which is what lets them convert to this plain function
    // pointer.
    int (*Operation)(const std::string& path);
    std::string Want;  // after the directory; "" = no failure
  };
  auto open = [](const std::string& p) {
    DosFile f;
    int err = FileOpen(f, p, FileMode::Read, FileShare::DenyWrite);
    // Runs after a failed open too, and before the test reads FileFailure, so closing must leave
    // the recorded text alone.
    FileClose(f);
    return err;
  };
  auto create = [](const std::string& p) {
    DosFile f;
    int err = FileCreate(f, p);
    FileClose(f);
    return err;
  };
  auto remove = [](const std::string& p) { return FileDelete(p); };
  const Case cases[] = {
      {"/Missing.Txt", open, "/Missing.Txt: no such file (looked for any case spelling)"},
      {"/Gone/Missing.Txt", open, "/Gone/Missing.Txt: no such directory {D}/Gone (looked for any case spelling)"},
      {"/Present.Txt/Inside", open, "/Present.Txt/Inside: {D}/Present.Txt: Not a directory"},
      {"/Sub", open, "/Sub: Is a directory"},
      {"/Gone/New.Txt", create, "/Gone/New.Txt: no such directory {D}/Gone (looked for any case spelling)"},
      {"/Sub", remove, "/Sub: Is a directory"},
      {"/PRESENT.TXT", open, ""},
  };
  for (const Case& c : cases) {
    // Planted so that the success case proves something: /PRESENT.TXT expects an empty text, which
    // it gets only if the open clears this one.
    SetFileFailure("stale");
    std::string path = Dir + c.Path;
    int err = c.Operation(path);
    std::string want = c.Want.empty() ? "" : Dir + c.Want;
    // Puts the real directory in place of each three-character {D}. The loop ends because a name
    // made by mkdtemp here never contains {D} itself.
    for (std::size_t at; (at = want.find("{D}")) != std::string::npos;) want.replace(at, 3, Dir);
    EXPECT_EQ(FileFailure(), want) << c.Path;
    EXPECT_EQ(err != 0, !c.Want.empty()) << c.Path;
  }
  DosFile f;
  // With no mapping there is no POSIX path to name, so the message keeps the DOS spelling and
  // tells which variable is absent.
  EXPECT_NE(FileOpen(f, "Q:\\DOOR\\X.CFG", FileMode::Read, FileShare::DenyWrite), 0);
  EXPECT_EQ(FileFailure(), "Q:\\DOOR\\X.CFG: drive Q: has no KESTRA_DRIVE_Q");
  EXPECT_NE(ChangeDirectory(Dir + "/nodir"), 0);
  EXPECT_EQ(FileFailure(), Dir + "/nodir: no such directory (looked for any case spelling)");
  // A relative path is told in full.
  std::string here = CurrentDirectory();
  // The working directory belongs to the whole process. Only EXPECT checks stand between here and
  // the change back, so a mismatch cannot skip it.
  ASSERT_EQ(chdir(Dir.c_str()), 0);
  EXPECT_NE(FileOpen(f, "KESTRA.CFG", FileMode::ReadWrite, FileShare::Compat), 0);
  EXPECT_EQ(FileFailure(), Dir + "/KESTRA.CFG: no such file (looked for any case spelling)");
  ASSERT_EQ(chdir(here.c_str()), 0);
}

// At namespace scope so that the free function below can reach it. The test must set it before the
// first EXPECT_EXIT.
std::string MissingPath;

[[noreturn]] void FailThenRaise(int code, bool laterSuccess) {
  DosFile f;
  FileOpen(f, MissingPath, FileMode::Read, FileShare::DenyWrite);
  if (laterSuccess) {
    // A read of /dev/null is at its end at once, which counts as a short read and not as a
    // failure. Both calls succeed, so the text about MissingPath should be gone by RunError.
    FileOpen(f, "/dev/null", FileMode::Read, FileShare::DenyNone);
    char b;
    std::size_t got;
    FileReadAt(f, 0, &b, 1, &got);
  }
  RunError(code, 0x0001, 0x0002);
}

// The run-time error's report, then the file the failing operation named; an
// optional file that was missing earlier is not blamed for a later error.
// (The child of a death test makes its own directory: the regexes match any.)
TEST_F(Diagnostics, ARunTimeErrorNamesTheLastFailedFileOperationOnly) {
  MissingPath = Dir + "/None.Bbs";
  EXPECT_EXIT(FailThenRaise(2, false), ::testing::ExitedWithCode(2),
              "^Runtime error 2 at 0001:0002\\.\nkestra: /tmp/kestra-diag-[^/]+/None\\.Bbs: "
              "no such file [(]looked for any case spelling[)]\n$");
  EXPECT_EXIT(FailThenRaise(100, true), ::testing::ExitedWithCode(100), "^Runtime error 100 at 0001:0002\\.\n$");
  // The run-time system's own errors have no file to blame.
  EXPECT_EXIT(FailThenRaise(255, false), ::testing::ExitedWithCode(255), "^Runtime error 255 at 0001:0002\\.\n$");
  // The program name is changed inside the child, so the other tests keep the default prefix.
  EXPECT_EXIT(
      {
        SetDiagnosticProgram("kestracfg");
        FailThenRaise(103, false);
      },
      ::testing::ExitedWithCode(103), "\nkestracfg: /tmp/kestra-diag-[^/]+/None\\.Bbs: no such file");
}

// Descriptors 0, 1 and 2 set for one case and put back after it.
class StandardFiles {
 public:
  StandardFiles() {
    for (int fd = 0; fd < 3; ++fd) Saved[fd] = dup(fd);
  }
  ~StandardFiles() {
    for (int fd = 0; fd < 3; ++fd) {
      dup2(Saved[fd], fd);
      close(Saved[fd]);
    }
  }
  void Set(int in, int out, int err) {
    if (in >= 0) dup2(in, 0);
    if (out >= 0) dup2(out, 1);
    if (err >= 0) dup2(err, 2);
  }

 private:
  int Saved[3];
};

void SetLine(const std::string& line) {
  if (line.empty()) unsetenv("KESTRA_LINE");
  else setenv("KESTRA_LINE", line.c_str(), 1);
  ReloadHostSettings();
}

// Standard error is the caller's exactly when it is the line's own socket,
// terminal or pipe: both descriptors of a stdio pipe pair count, a serial
// device counts before it is opened, a file or /dev/null never does.
TEST_F(Diagnostics, StandardErrorIsTheCallersOnlyWhenItIsTheLinesOwnFile) {
  int sock[2], other[2], a[2], b[2], master, slave, master2, slave2;
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sock), 0);
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, other), 0);
  ASSERT_EQ(pipe(a), 0);
  ASSERT_EQ(pipe(b), 0);
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  ASSERT_EQ(openpty(&master2, &slave2, nullptr, nullptr, nullptr), 0);
  std::string tty = ttyname(slave);
  int ttyAgain = open(tty.c_str(), O_RDWR | O_NOCTTY);  // another open of the same terminal
  int file = open((Dir + "/err.log").c_str(), O_WRONLY | O_CREAT, 0600);
  int null = open("/dev/null", O_RDWR);
  std::string fd = std::to_string(sock[0]);
  struct Case {
    const char* Name;
    std::string Line;
    int In, Out, Err;  // -1: as they are
    bool Want;
  };
  const Case cases[] = {
      {"inetd: the socket on 0, 1 and 2", "telnetd-fd:0", sock[0], sock[0], sock[0], true},
      {"fd:N and the same socket on 2", "fd:" + fd, -1, -1, sock[0], true},
      {"telnet-fd:N and another socket on 2", "telnet-fd:" + fd, -1, -1, other[0], false},
      {"stdio pipe pair, 2 the output pipe", "stdio", a[0], b[1], b[1], true},
      {"stdio pipe pair, 2 the input pipe", "stdio", a[0], b[1], a[1], true},
      {"stdio pipe pair, 2 another socket", "stdio", a[0], b[1], other[0], false},
      {"stdio pty, 2 the same terminal opened again", "stdio", slave, slave, ttyAgain, true},
      {"stdio pty, 2 another terminal", "stdio", slave, slave, slave2, false},
      {"stdio, 2 a file of the sysop's", "stdio", sock[0], sock[0], file, false},
      {"stdio on /dev/null, 2 /dev/null", "stdio", null, null, null, false},
      {"serial device, 2 that terminal", "serial:" + tty, -1, -1, ttyAgain, true},
      {"serial device, 2 another terminal", tty, -1, -1, slave2, false},
      {"telnet listener, 2 a socket", "telnet::2323", -1, -1, sock[0], false},
  };
  for (const Case& c : cases) {
    bool got;
    {
      StandardFiles files;
      files.Set(c.In, c.Out, c.Err);
      SetLine(c.Line);
      got = StderrIsCallers();
    }
    EXPECT_EQ(got, c.Want) << c.Name;
  }
  for (int d : {sock[0], sock[1], other[0], other[1], a[0], a[1], b[0], b[1], master, slave, master2, slave2, ttyAgain,
                file, null})
    close(d);
}

// Once the line has found its descriptors they tell, whatever the setting
// says meanwhile; hung up, the line has none; forgotten, the setting tells again.
TEST_F(Diagnostics, StandardErrorIsTheCallersByTheDescriptorsTheLineTells) {
  int sock[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sock), 0);
  int err = dup(sock[0]);  // standard error on the caller's connection
  auto callers = [err] {
    StandardFiles files;
    files.Set(-1, -1, err);
    return StderrIsCallers();
  };
  SetLine("fd:" + std::to_string(sock[0]));
  ASSERT_TRUE(LineOpen(0));
  SetLine("telnet::2323");
  EXPECT_TRUE(callers());
  LineSetDtr(false);  // the line ends the connection and closes its descriptor
  EXPECT_FALSE(callers());
  SetLine("fd:" + std::to_string(err));
  EXPECT_FALSE(callers());
  LineReset();
  EXPECT_TRUE(callers());
  for (int d : {err, sock[1]}) close(d);
}

std::vector<std::pair<int, std::string>> Logged;
void KeepLogged(int priority, std::string_view line) { Logged.emplace_back(priority, std::string(line)); }

// Runs emit with standard error on err.
void Emit(int err, void (*emit)()) {
  StandardFiles files;
  files.Set(-1, -1, err);
  emit();
}

std::string ReadAll(int fd) {
  std::string got;
  char buf[512];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 0) <= 0) break;
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) break;
    got.append(buf, static_cast<std::size_t>(n));
  }
  return got;
}

// The fossil failure's alert ends in BELs: the cause line after it starts a
// line of its own, so a log reader gets the cause as a clean line.
TEST_F(Diagnostics, ACauseLineAlwaysStartsALine) {
  setenv("KESTRA_CONSOLE", "none", 1);
  SetLine("fd:77");
  ConsoleInit();
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  Emit(out[1], [] {
    ConsoleEchoToStderr("Unable to initialize fossil driver!!\r\n", 38);
    ConsoleBellsToStderr(3);
    Diagnose("KESTRA_LINE=fd:77: descriptor 77 is not open");
    Diagnose("a second cause");
    PrintDiagnostics();
    ConsoleEchoToStderr("half a line", 11);
    SysopLogLine("Runtime error 2 at 0011:00FE.");
  });
  close(out[1]);
  EXPECT_EQ(ReadAll(out[0]),
            "Unable to initialize fossil driver!!\n\a\a\a\n"
            "kestra: KESTRA_LINE=fd:77: descriptor 77 is not open\n"
            "kestra: a second cause\n"
            "half a line\n"
            "Runtime error 2 at 0011:00FE.\n");
  close(out[0]);
}

// Under inetd standard error is the caller's connection: neither the sysop's
// text nor its BELs reach the caller, and the cause lines go to the system log.
TEST_F(Diagnostics, WithTheCallersStandardErrorTheCausesGoToTheSystemLog) {
  int sock[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sock), 0);
  setenv("KESTRA_CONSOLE", "none", 1);
  SetLine("telnetd-fd:" + std::to_string(sock[0]));
  ConsoleInit();
  Logged.clear();
  SetSysLogProc(KeepLogged);
  Emit(sock[0], [] {
    ConsoleEchoToStderr(" \xfe No BBS system detected, halting !\r\n", 37);
    ConsoleBellsToStderr(3);
    SysopLogLine("Runtime error 2 at 0011:00FE.");
    Diagnose("no CONFIG.RA in /bbs/ (the start-up directory)");
    PrintDiagnostics();
  });
  SetSysLogProc(nullptr);
  close(sock[0]);
  EXPECT_EQ(ReadAll(sock[1]), "");
  const std::vector<std::pair<int, std::string>> want = {
      {LOG_ERR, "Runtime error 2 at 0011:00FE."},
      {LOG_ERR, "kestra: no CONFIG.RA in /bbs/ (the start-up directory)"},
  };
  EXPECT_EQ(Logged, want);
  close(sock[1]);
}

}  // namespace
