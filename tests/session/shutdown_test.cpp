// The BBS log writer (line layout, file name, silent failures) and the exit
// handler's order on a run-time error and on an orderly end.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include "runtime/host/exit.h"
#include "runtime/host/line.h"
#include "runtime/host/settings.h"
#include "runtime/host/start.h"
#include "runtime/session/exitinfo.h"
#include "runtime/session/shutdown.h"
#include "runtime/session/startup.h"
#include "runtime/terminal/fossil.h"
#include "runtime/terminal/output.h"
#include "runtime/terminal/termstate.h"
#include "sessionfixture.h"
#include "shutdownfixture.h"
#include "support/startdoor.h"
#include "support/testclock.h"

using namespace sessiontest;

constexpr std::uint16_t KestraModule = 0x00AB;

namespace {

TEST_F(LogTest, LineLayoutInBothStyles) {
  struct Case {
    std::uint8_t Node;
    bool ShortStyle;
    const char* Expected;
  } cases[] = {
      {2, false, "> 05-Jan 14:03:59 RA02 Carrier lost.\r\n"},
      {12, false, "> 05-Jan 14:03:59 RA12 Carrier lost.\r\n"},
      {2, true, "> 14:03:59  Carrier lost.\r\n"},
      {12, true, "> 14:03:59  Carrier lost.\r\n"},
  };
  SetLogName(Dir / "door.log");
  for (const Case& c : cases) {
    std::remove((Dir / "DOOR.LOG").c_str());
    records::SetNodeNumber(c.Node);
    records::SetConfigByte(records::ConfigOffset::LogStyle, c.ShortStyle ? 1 : 0);
    session::WriteLogLine("Carrier lost.");
    EXPECT_EQ(ReadText(Dir / "DOOR.LOG"), c.Expected) << "node " << int(c.Node) << " short " << c.ShortStyle;
  }
}

TEST_F(LogTest, AppendsToAnExistingLog) {
  SetLogName(Dir / "ra.log");
  WriteText(Dir / "RA.LOG", "+ earlier line\r\n");
  session::WriteLogLine("one");
  testclock::Now.Second = 0;
  testclock::Now.Minute = 4;
  session::WriteLogLine("two");
  EXPECT_EQ(ReadText(Dir / "RA.LOG"), "+ earlier line\r\n> 05-Jan 14:03:59 RA01 one\r\n> 05-Jan 14:04:00 RA01 two\r\n");
}

TEST_F(LogTest, NodeNumberReplacesTheFirstStarN) {
  struct Case {
    std::string Name;
    std::string File;
  } cases[] = {
      {"node*n.log", "NODE3.LOG"},
      {"A*NB*N.LOG", "A3B*N.LOG"},
      {"plain.log", "PLAIN.LOG"},
  };
  records::SetNodeNumber(3);
  for (const Case& c : cases) {
    SetLogName(Dir / c.Name);
    session::WriteLogLine("x");
    EXPECT_EQ(ReadText(Dir / c.File), "> 05-Jan 14:03:59 RA03 x\r\n") << c.Name;
  }
}

TEST_F(LogTest, EmptyNameLogsToTheDoorDirectory) {
  records::SetDoorDir(CountedString(Dir.Path + "/"));
  SetLogName("");
  session::WriteLogLine("fallback");
  EXPECT_EQ(ReadText(Dir / "TARN.LOG"), "> 05-Jan 14:03:59 RA01 fallback\r\n");
}

TEST_F(LogTest, UnwritableLogChangesNothing) {
  std::string ro = Dir.Sub("readonly");
  WriteText(ro + "/KEEP.TXT", "kept");
  chmod(ro.c_str(), 0555);
  SetLogName(ro + "/new.log");
  session::WriteLogLine("lost");
  SetLogName(Dir / "missing/dir/x.log");
  session::WriteLogLine("lost too");
  EXPECT_EQ(ReadText(ro + "/KEEP.TXT"), "kept");
  if (geteuid() != 0) { EXPECT_FALSE(Exists(ro + "/NEW.LOG")); }
  EXPECT_FALSE(Exists(Dir / "missing"));
}

// The log as it must stay on a full disk: only whole copies of `line`, at least one.
::testing::AssertionResult WholeLines(const std::string& log, const std::string& line) {
  if (log.empty()) return ::testing::AssertionFailure() << "no line written";
  for (std::size_t at = 0; at < log.size(); at += line.size())
    if (log.compare(at, line.size(), line) != 0)
      return ::testing::AssertionFailure() << "torn at " << at << " of " << log.size();
  return ::testing::AssertionSuccess();
}

const char* const LostLine = "> 05-Jan 14:03:59 RA01 Carrier lost.\r\n";

// An 8 KiB file system fills up: every line is whole, the one that did not
// fit is reported on standard error, and the next node's line after room is
// made again starts on a line of its own.
TEST_F(LogTest, FullFileSystemKeepsWholeLines) {
  std::string mount = Dir.Sub("full");
  if (::mount("tmpfs", mount.c_str(), "tmpfs", 0, "size=8k") != 0)
    GTEST_SKIP() << "cannot mount a small tmpfs here: " << std::strerror(errno);
  SetLogName(mount + "/door.log");
  WriteText(mount + "/filler", std::string(4096, 'f'));
  ::testing::internal::CaptureStderr();
  for (int i = 0; i < 200; ++i) session::WriteLogLine("Carrier lost.");
  std::string reported = ::testing::internal::GetCapturedStderr();
  std::string log = ReadText(mount + "/DOOR.LOG");
  EXPECT_TRUE(WholeLines(log, LostLine));
  EXPECT_LT(log.size(), 200 * std::strlen(LostLine));
  EXPECT_EQ(reported.substr(0, reported.find('\n') + 1),
            "Unable to write to log file " + mount + "/DOOR.LOG (error 101): > 05-Jan 14:03:59 RA01 Carrier lost.\n");
  std::remove((mount + "/filler").c_str());
  session::WriteLogLine("Carrier lost.");
  EXPECT_TRUE(WholeLines(ReadText(mount + "/DOOR.LOG"), LostLine));
  EXPECT_EQ(ReadText(mount + "/DOOR.LOG").size(), log.size() + std::strlen(LostLine));
  umount2(mount.c_str(), MNT_DETACH);
}

// The same with a file size limit (a short write, then EFBIG), in a child.
// The limit holds for every file, so the reports go through a pipe and are
// repeated once it is lifted.
[[noreturn]] void LogUnderFileSizeLimit(const std::string& path) {
  signal(SIGXFSZ, SIG_IGN);
  int reports[2];
  if (pipe(reports) != 0) std::_Exit(2);
  int stderrCopy = dup(STDERR_FILENO);
  dup2(reports[1], STDERR_FILENO);
  rlimit limit{}, lowered{};
  getrlimit(RLIMIT_FSIZE, &limit);
  lowered = limit;
  lowered.rlim_cur = 100;
  setrlimit(RLIMIT_FSIZE, &lowered);
  for (int i = 0; i < 5; ++i) session::WriteLogLine("Carrier lost.");
  setrlimit(RLIMIT_FSIZE, &limit);
  dup2(stderrCopy, STDERR_FILENO);
  close(reports[1]);
  char buffer[4096];
  ssize_t n = read(reports[0], buffer, sizeof buffer);
  std::string log = ReadText(path);
  std::fprintf(stderr, "%.*sLOG %zu WHOLE %d\n", static_cast<int>(n > 0 ? n : 0), buffer, log.size(),
               WholeLines(log, LostLine) ? 1 : 0);
  std::fflush(stderr);
  std::_Exit(0);
}

TEST_F(LogTest, FileSizeLimitKeepsWholeLines) {
  SetLogName(Dir / "door.log");
  EXPECT_EXIT(LogUnderFileSizeLimit(Dir / "DOOR.LOG"), ::testing::ExitedWithCode(0),
              "Unable to write to log file .*DOOR.LOG \\(error [0-9]+\\): > 05-Jan 14:03:59 RA01 Carrier lost.\n"
              "(.|\n)*LOG 76 WHOLE 1");
}

// On a stdio line whose standard error is the caller's own connection the
// report stays off it; a standard error of the sysop's gets it.
TEST_F(LogTest, NoReportOnTheCallersStandardError) {
  SetLogName(Dir / "missing/dir/x.log");
  setenv("KESTRA_LINE", "stdio", 1);
  ReloadHostSettings();
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  int savedOut = dup(STDOUT_FILENO), savedErr = dup(STDERR_FILENO);
  dup2(sv[0], STDOUT_FILENO);
  dup2(sv[0], STDERR_FILENO);
  session::WriteLogLine("lost");
  dup2(savedOut, STDOUT_FILENO);
  dup2(savedErr, STDERR_FILENO);
  close(savedOut);
  close(savedErr);
  char byte;
  EXPECT_EQ(recv(sv[1], &byte, 1, MSG_DONTWAIT), -1);
  close(sv[0]);
  close(sv[1]);
  ::testing::internal::CaptureStderr();
  session::WriteLogLine("lost");
  EXPECT_NE(::testing::internal::GetCapturedStderr(), "");
  unsetenv("KESTRA_LINE");
  ReloadHostSettings();
}

TEST_F(ExitHandlerTest, RunTimeErrorIsLoggedAndTheRecordStored) {
  EXPECT_EXIT(
      {
        StartSession();
        records::ExitInfo.TimeRemaining = 17;
        RunError(100, 0x00AB, 0x0123);
      },
      ::testing::ExitedWithCode(100), "");
  EXPECT_EQ(ReadText(Dir / "EXIT.LOG"),
            "> 05-Jan 14:03:59 RA01 Runtime error 100 at 00AB:0123 within door, back to the BBS.\r\n");
  std::string stored = ReadText(Dir / "EXITINFO.BBS");
  ASSERT_EQ(stored.size(), records::ExitInfoSize);
  records::ExitInfoRecord r;
  std::memcpy(&r, stored.data(), sizeof r);
  EXPECT_EQ(unsigned{r.TimeRemaining}, 17);
  EXPECT_EQ(r.WriteTime.Get().Str(), "14:03");
}

TEST_F(ExitHandlerTest, RunTimeErrorIsLoggedEvenWhenTheStoreFails) {
  // Nothing loaded: storing ends the program, after the log line.
  EXPECT_EXIT(
      {
        SetExitProc(session::DoorExitHandler);
        terminal::SetLocalLogin(true);
        terminal::SetDoorActive(true);
        RUN_ERROR(2);
      },
      [](int) { return true; }, "");
  std::string log = ReadText(Dir / "EXIT.LOG");
  EXPECT_EQ(log.substr(0, 37), "> 05-Jan 14:03:59 RA01 Runtime error ");
  EXPECT_NE(log.find("Runtime error 2 at 00AB:"), std::string::npos) << log;
}

// A caller who takes no data holds the way out 2 s (37 ticks) at most; a
// SIGTERM or SIGINT on the way out cuts even that short. The record is
// stored either way.
std::uint32_t EndStart = 0;
void ReportEndTicks() { std::fprintf(stderr, "ticks=%u\n", static_cast<unsigned>(testclock::Ticks - EndStart)); }

TEST_F(ExitHandlerTest, ACallerWhoTakesNothingHoldsTheWayOutTwoSecondsAtMost) {
  for (bool signalled : {false, true}) {
    WriteBytes(Dir / "EXITINFO.BBS", ExitInfoFile("JOHN SMITH"));
    EXPECT_EXIT(
        {
          StartSessionOnTheLine();
          LineSetTestStuck(true);
          terminal::Write("goodbye");
          records::ExitInfo.TimeRemaining = 23;
          AddExitCleanup(ReportEndTicks);
          if (signalled) {
            HostInit(0, nullptr);
            raise(SIGTERM);  // a BBS asking again, once the exit procedure runs
          }
          EndStart = testclock::Ticks;
          ExitProgram(0);
        },
        ::testing::ExitedWithCode(0), signalled ? "^ticks=0\n$" : "^ticks=37\n$");
    std::string stored = ReadText(Dir / "EXITINFO.BBS");
    ASSERT_EQ(stored.size(), records::ExitInfoSize);
    records::ExitInfoRecord r;
    std::memcpy(&r, stored.data(), sizeof r);
    EXPECT_EQ(unsigned{r.TimeRemaining}, 23) << signalled;
  }
}

// EXITINFO.BBS replaced by a directory while the door ran: the way out tells
// the caller and the sysop that the session was not stored, on a real line
// (the way out releases it before the store) and with no console. The door
// runs in a child; the caller reads all along, so that the line drains.
TEST_F(ExitHandlerTest, StoreThatCannotOpenTellsTheCallerAndTheSysop) {
  int sv[2], err[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  ASSERT_EQ(pipe(err), 0);
  const std::string path = Dir / "EXITINFO.BBS";
  std::fflush(nullptr);
  pid_t door = fork();
  ASSERT_GE(door, 0);
  if (door == 0) {
    close(sv[1]);
    close(err[0]);
    dup2(err[1], STDERR_FILENO);
    setenv("KESTRA_LINE", ("fd:" + std::to_string(sv[0])).c_str(), 1);
    ReloadHostSettings();
    StartSession();
    terminal::SetLocalLogin(false);
    terminal::SetCommPort(0);
    terminal::FossilOpen();
    terminal::InstallDoorOutput();
    std::remove(path.c_str());
    mkdir(path.c_str(), 0755);
    ExitProgram(0);
  }
  close(sv[0]);
  close(err[1]);
  auto readAll = [](int fd) {
    std::string all;
    char buffer[4096];
    for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) all.append(buffer, static_cast<std::size_t>(n));
    close(fd);
    return all;
  };
  std::string sent = readAll(sv[1]);
  std::string reported = readAll(err[0]);
  int status = 0;
  waitpid(door, &status, 0);
  rmdir(path.c_str());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  const std::string lines = "Error while opening: " + path + " (Write)\r\nPlease check this out and run again.\r\n";
  EXPECT_EQ(sent, lines + "\a\a\a");
  // The sysop's copy in the log's line ends, then why (on a line of its own).
  const std::string copy = "Error while opening: " + path + " (Write)\nPlease check this out and run again.\n\a\a\a";
  EXPECT_EQ(reported, copy + "\nkestra: " + path + ": Is a directory\n");
}

TEST_F(ExitHandlerTest, EndBeforeStartUpTouchesNoFile) {
  std::string before = ReadText(Dir / "EXITINFO.BBS");
  EXPECT_EXIT(
      {
        SetExitProc(session::DoorExitHandler);
        terminal::SetDoorActive(false);
        RunError(5, 1, 2);
      },
      ::testing::ExitedWithCode(5), "");
  EXPECT_FALSE(Exists(Dir / "EXIT.LOG"));
  EXPECT_EQ(ReadText(Dir / "EXITINFO.BBS"), before);
}

}  // namespace
