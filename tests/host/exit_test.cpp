#include "runtime/host/exit.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <syslog.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "runtime/host/diagnostics.h"
#include "runtime/host/settings.h"
#include "runtime/host/start.h"
#include "runtime/host/wait.h"

namespace {

std::string MarkerPath;

void Mark(const char* text) {
  std::FILE* f = std::fopen(MarkerPath.c_str(), "ab");
  if (!f) return;
  std::fputs(text, f);
  std::fclose(f);
}

std::string Marker() {
  std::ifstream in(MarkerPath, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The exit procedure notes each entry with the exit code and error address it sees.
void RecordingProc() {
  char line[64];
  std::snprintf(line, sizeof line, "proc %d %d %04X %04X\n", ExitCode, ErrorAddrSet ? 1 : 0, ErrorSegment, ErrorOffset);
  Mark(line);
}
void EndingProc() {
  Mark("proc\n");
  ExitProgram(3);
}
void FailingProc() {
  Mark("proc\n");
  RunError(101, 0x0021, 0x0042);
}
// Like the exit handler when nothing was loaded: it ends the program in order.
void OrderlyEndingProc() {
  Mark("proc\n");
  ExitProgram(0);
}
void SignalledProc() {
  Mark("proc\n");
  raise(SIGTERM);  // a signal during the exit procedure does not start it again
  CheckSignals();
  Mark("done\n");
}
void CleanupA() { Mark("A\n"); }
void CleanupB() { Mark("B\n"); }

class ExitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/kestra-exit-XXXXXX";
    Dir = mkdtemp(pattern);
    MarkerPath = Dir + "/marker";
    // Forked without re-running the test, so the child writes to this fixture's marker.
    GTEST_FLAG_SET(death_test_style, "fast");
  }
  void TearDown() override {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    std::error_code ec;
    std::filesystem::remove_all(Dir, ec);
  }
  std::string Dir;
};

TEST_F(ExitTest, RunErrorEndsWithItsNumberAfterTheProcRanOnce) {
  EXPECT_EXIT(
      {
        SetExitProc(RecordingProc);
        RunError(100, 0x00AB, 0x0123);
      },
      ::testing::ExitedWithCode(100), "^Runtime error 100 at 00AB:0123\\.\n$");
  EXPECT_EQ(Marker(), "proc 100 1 00AB 0123\n");
}

void MarkLogged(int priority, std::string_view line) {
  Mark(("log " + std::to_string(priority) + " " + std::string(line) + "\n").c_str());
}

// Under inetd standard error is the caller's socket: the run-time system's
// report goes to the system log, and nothing of it reaches the caller.
TEST_F(ExitTest, RunErrorReportGoesToTheSystemLogWhenStandardErrorIsTheCallers) {
  int sock[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sock), 0);
  setenv("KESTRA_LINE", ("telnetd-fd:" + std::to_string(sock[0])).c_str(), 1);
  EXPECT_EXIT(
      {
        ReloadHostSettings();
        SetSysLogProc(MarkLogged);
        dup2(sock[0], STDERR_FILENO);
        RunError(2, 0x0011, 0x00FE);
      },
      ::testing::ExitedWithCode(2), "^$");
  unsetenv("KESTRA_LINE");
  close(sock[0]);
  char buf[64];
  EXPECT_EQ(recv(sock[1], buf, sizeof buf, MSG_DONTWAIT), 0);  // the end of the connection, no byte before it
  close(sock[1]);
  EXPECT_EQ(Marker(), "log " + std::to_string(LOG_ERR) + " Runtime error 2 at 0011:00FE.\n");
}

TEST_F(ExitTest, OrderlyEndRunsTheProcThenTheCleanupsLastAddedFirst) {
  EXPECT_EXIT(
      {
        SetExitProc(RecordingProc);
        AddExitCleanup(CleanupA);
        AddExitCleanup(CleanupB);
        AddExitCleanup(CleanupA);  // added once only
        ExitProgram(0);
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_EQ(Marker(), "proc 0 0 0000 0000\nB\nA\n");
}

TEST_F(ExitTest, EndingFromInsideTheProcDoesNotEnterItAgain) {
  EXPECT_EXIT(
      {
        SetExitProc(EndingProc);
        ExitProgram(0);
      },
      ::testing::ExitedWithCode(3), "");
  EXPECT_EQ(Marker(), "proc\n");

  std::remove(MarkerPath.c_str());
  EXPECT_EXIT(
      {
        SetExitProc(FailingProc);
        RunError(2, 0x0001, 0x0010);
      },
      ::testing::ExitedWithCode(101), "");
  EXPECT_EQ(Marker(), "proc\n");

  // An orderly end from inside the procedure does not turn a run-time error into success.
  std::remove(MarkerPath.c_str());
  EXPECT_EXIT(
      {
        SetExitProc(OrderlyEndingProc);
        RunError(100, 0x0021, 0x0042);
      },
      ::testing::ExitedWithCode(100), "");
  EXPECT_EQ(Marker(), "proc\n");

  std::remove(MarkerPath.c_str());
  EXPECT_EXIT(
      {
        HostInit(0, nullptr);
        SetExitProc(SignalledProc);
        ExitProgram(0);
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_EQ(Marker(), "proc\ndone\n");
}

// Runs a child that waits in the clock until a signal arrives; returns its
// wait status, or -1 when it did not end in time.
int SignalWaitingChild(int sig) {
  int ready[2];
  if (pipe(ready) != 0) return -1;
  pid_t child = fork();
  if (child < 0) return -1;
  if (child == 0) {
    close(ready[0]);
    HostInit(0, nullptr);
    SetExitProc(RecordingProc);
    if (write(ready[1], "r", 1) != 1) _exit(90);
    for (;;) {
      WaitForInput(1000);
      if (HangupSignalled) _exit(7);  // the carrier watch would take it from here
    }
  }
  close(ready[1]);
  char c = 0;
  bool ok = read(ready[0], &c, 1) == 1;
  close(ready[0]);
  if (ok) kill(child, sig);
  int status = 0;
  // Generous: the child needs at most one idle period to notice.
  for (int i = 0; i < 200; ++i) {
    if (waitpid(child, &status, WNOHANG) == child) return status;
    timespec pause{0, 50 * 1000 * 1000};
    nanosleep(&pause, nullptr);
  }
  kill(child, SIGKILL);
  waitpid(child, &status, 0);
  return -1;
}

TEST_F(ExitTest, TerminationSignalsEndAWaitingProgramInOrder) {
  for (int sig : {SIGTERM, SIGINT}) {
    std::remove(MarkerPath.c_str());
    int status = SignalWaitingChild(sig);
    ASSERT_NE(status, -1) << "signal " << sig;
    ASSERT_TRUE(WIFEXITED(status)) << "signal " << sig;
    EXPECT_EQ(WEXITSTATUS(status), 0) << "signal " << sig;
    EXPECT_EQ(Marker(), "proc 0 0 0000 0000\n") << "signal " << sig;
  }
}

TEST_F(ExitTest, HangupIsCarrierLossNotAnEnd) {
  int status = SignalWaitingChild(SIGHUP);
  ASSERT_NE(status, -1);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 7);
  EXPECT_EQ(Marker(), "");
}

// A file-size limit makes a write fail with EFBIG instead of killing the
// program (SIGXFSZ), so the write error takes the door's own way out. The
// child takes the limit and writes 100 bytes where 64 fit: the first write
// stops at the limit, the next fails.
TEST_F(ExitTest, FileSizeLimitFailsTheWriteInsteadOfKillingTheProgram) {
  std::string path = Dir + "/big";
  EXPECT_EXIT(
      {
        HostInit(0, nullptr);
        rlimit limit{};
        getrlimit(RLIMIT_FSIZE, &limit);
        limit.rlim_cur = 64;
        setrlimit(RLIMIT_FSIZE, &limit);
        int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        char bytes[100] = {};
        ssize_t first = write(fd, bytes, sizeof bytes);
        ssize_t second = write(fd, bytes, sizeof bytes);
        std::fprintf(stderr, "first=%zd second=%zd efbig=%d\n", first, second, errno == EFBIG ? 1 : 0);
        std::_Exit(4);
      },
      ::testing::ExitedWithCode(4), "^first=64 second=-1 efbig=1\n$");
}

}  // namespace
