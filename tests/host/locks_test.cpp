// The node lock and the console lock: held against a second door, never in
// the way of the files' own sharing locks, gone with a door that dies, not
// inherited by a program the door runs, and on the terminal itself even
// when it is reached through /dev/tty.
#include <fcntl.h>
#include <pty.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "runtime/host/console.h"
#include "runtime/host/diagnostics.h"
#include "runtime/host/files.h"
#include "runtime/host/locks.h"
#include "runtime/host/settings.h"
#include "support/scratchdir.h"

extern char** environ;

namespace {

class NodeLockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    LocksReset();
    ResetDiagnostics();
    Dir = testsupport::MakeScratchDir("kestra-locks") + "/";
    std::ofstream(Dir + "EXITINFO.BBS", std::ios::binary) << std::string(2363, 'x');
  }
  void TearDown() override {
    LocksReset();
    testsupport::RemoveScratchDir(Dir);
  }

  // Another door's try for the node: an exclusive lock on a description of its own.
  int OtherDoorLock(int type = F_WRLCK) {
    int fd = open((Dir + "KESTRA.LCK").c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return -errno;
    struct flock fl {};
    fl.l_type = static_cast<short>(type);
    fl.l_whence = SEEK_SET;
    int rc = fcntl(fd, F_OFD_SETLK, &fl);
    int err = errno;
    if (rc == 0) return fd;
    close(fd);
    return -err;
  }

  std::string Dir;
};

TEST_F(NodeLockTest, HeldAgainstASecondDoorAndGivenBack) {
  ASSERT_EQ(NodeLockTake(Dir + "EXITINFO.BBS"), LockTaken::Yes);
  EXPECT_EQ(NodeLockPath(), Dir + "KESTRA.LCK");
  EXPECT_EQ(OtherDoorLock(), -EAGAIN);
  NodeLockRelease();
  int fd = OtherDoorLock();
  ASSERT_GE(fd, 0);

  // The other door holds it now: this one is refused and changes nothing of the lock file.
  struct stat before {};
  ASSERT_EQ(stat((Dir + "KESTRA.LCK").c_str(), &before), 0);
  EXPECT_EQ(NodeLockTake(Dir + "EXITINFO.BBS"), LockTaken::Busy);
  struct stat after {};
  ASSERT_EQ(stat((Dir + "KESTRA.LCK").c_str(), &after), 0);
  EXPECT_EQ(after.st_size, 0);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
  close(fd);
}

// A DOS path and a lock file the BBS's tools spelled in other case.
TEST_F(NodeLockTest, FoundBesideADosPathInAnyCase) {
  std::ofstream(Dir + "kestra.lck").close();
  setenv("KESTRA_DRIVE_N", Dir.c_str(), 1);
  ReloadHostSettings();
  EXPECT_EQ(NodeLockTake("N:\\EXITINFO.BBS"), LockTaken::Yes);
  EXPECT_EQ(NodeLockPath(), Dir + "kestra.lck");
  EXPECT_NE(access((Dir + "KESTRA.LCK").c_str(), F_OK), 0);  // no second file beside it
  unsetenv("KESTRA_DRIVE_N");
  ReloadHostSettings();
}

// The lock lies on a file of its own: the door's own load and store of
// EXITINFO.BBS, and another process's, take their sharing locks as before.
TEST_F(NodeLockTest, NeverInTheWayOfTheRecordsSharingLocks) {
  ASSERT_EQ(NodeLockTake(Dir + "EXITINFO.BBS"), LockTaken::Yes);
  DosFile store;
  ASSERT_EQ(FileOpen(store, Dir + "EXITINFO.BBS", FileMode::ReadWrite, FileShare::DenyWrite, FilePlace::Shared), DosOk);
  FileClose(store);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    DosFile other;
    int err = FileOpen(other, Dir + "EXITINFO.BBS", FileMode::ReadWrite, FileShare::DenyWrite, FilePlace::Shared);
    _exit(err);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), DosOk);
}

TEST_F(NodeLockTest, GoneWithADoorThatDies) {
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (NodeLockTake(Dir + "EXITINFO.BBS") != LockTaken::Yes) _exit(1);
    raise(SIGKILL);
    _exit(2);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(NodeLockTake(Dir + "EXITINFO.BBS"), LockTaken::Yes);
}

// A program the door runs, still running once the door has ended, holds no lock.
TEST_F(NodeLockTest, NotInheritedByAProgramTheDoorRuns) {
  ASSERT_EQ(NodeLockTake(Dir + "EXITINFO.BBS"), LockTaken::Yes);
  pid_t program = 0;
  char sleepName[] = "sleep", seconds[] = "30";
  char* argv[] = {sleepName, seconds, nullptr};
  ASSERT_EQ(posix_spawnp(&program, "sleep", nullptr, nullptr, argv, environ), 0);
  NodeLockRelease();
  int fd = OtherDoorLock();
  kill(program, SIGKILL);
  waitpid(program, nullptr, 0);
  EXPECT_GE(fd, 0) << std::strerror(-fd);
  if (fd >= 0) close(fd);
}

// A lock file that cannot be had (here a link, refused in a BBS directory):
// nothing is held and the cause is there to tell.
TEST_F(NodeLockTest, ALockFileThatCannotBeHadIsUnavailable) {
  ASSERT_EQ(symlink("/tmp/elsewhere", (Dir + "KESTRA.LCK").c_str()), 0);
  EXPECT_EQ(NodeLockTake(Dir + "EXITINFO.BBS"), LockTaken::Unavailable);
  EXPECT_EQ(FileFailure().rfind(Dir + "KESTRA.LCK: a symbolic link", 0), 0u) << FileFailure();
}

// ---------------------------------------------------------------- console

class TerminalLockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    LocksReset();
    ResetDiagnostics();
    ASSERT_EQ(openpty(&Master, &Slave, nullptr, nullptr, nullptr), 0);
    Path = ttyname(Slave);
  }
  void TearDown() override {
    ConsoleReset();
    LocksReset();
    unsetenv("KESTRA_CONSOLE");
    ReloadHostSettings();
    close(Slave);
    close(Master);
  }
  // Another door's try for the terminal, opened by its own path.
  int OtherDoorLock() {
    int fd = open(Path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return -errno;
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) return fd;
    int err = errno;
    close(fd);
    return -err;
  }
  int Master = -1, Slave = -1;
  std::string Path;
};

TEST_F(TerminalLockTest, TwoOpenersOfOneTerminalExcludeEachOther) {
  std::string device;
  ASSERT_EQ(TerminalLockTake(Slave, device), LockTaken::Yes);
  EXPECT_EQ(device, Path);
  EXPECT_EQ(OtherDoorLock(), -EWOULDBLOCK);
  TerminalLockRelease();
  int fd = OtherDoorLock();
  ASSERT_GE(fd, 0);
  EXPECT_EQ(TerminalLockTake(Slave, device), LockTaken::Busy);
  close(fd);

  int pipes[2];
  ASSERT_EQ(pipe(pipes), 0);
  EXPECT_EQ(TerminalLockTake(pipes[0], device), LockTaken::Unavailable);
  close(pipes[0]);
  close(pipes[1]);
}

// /dev/tty is one device node for every process: the lock must lie on the
// terminal it stands for, or two doors on two terminals would exclude each
// other and two on one would not.
TEST_F(TerminalLockTest, ThroughDevTtyTheTerminalItselfIsLocked) {
  int held = OtherDoorLock();
  ASSERT_GE(held, 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // A session of its own with the pseudo-terminal as its controlling terminal.
    close(held);
    setsid();
    if (ioctl(Slave, TIOCSCTTY, 0) != 0) _exit(10);
    int tty = open("/dev/tty", O_RDWR | O_NOCTTY);
    if (tty < 0) _exit(11);
    std::string device;
    LockTaken busy = TerminalLockTake(tty, device);
    if (busy != LockTaken::Busy) _exit(12);
    if (device != Path) _exit(13);
    // A terminal of its own (another pseudo-terminal) is not the one held.
    int master2 = -1, slave2 = -1;
    if (openpty(&master2, &slave2, nullptr, nullptr, nullptr) != 0) _exit(14);
    if (TerminalLockTake(slave2, device) != LockTaken::Yes) _exit(15);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  close(held);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// A door that finds the terminal held runs without a console: it never reads
// nor sets the terminal's modes and draws nothing, and the sysop is told.
// kestracfg shares the terminal.
TEST_F(TerminalLockTest, ADoorOnAHeldTerminalRunsWithoutAConsole) {
  int held = OtherDoorLock();
  ASSERT_GE(held, 0);
  termios before{};
  ASSERT_EQ(tcgetattr(Slave, &before), 0);
  setenv("KESTRA_CONSOLE", Path.c_str(), 1);
  ReloadHostSettings();

  ConsoleInit(ConsoleUse::OneDoor);
  EXPECT_FALSE(ConsolePresent());
  EXPECT_EQ(ConsoleAbsence(), "another door holds the console " + Path);
  ConsoleRefresh(true);
  ConsoleRestore();
  termios after{};
  ASSERT_EQ(tcgetattr(Slave, &after), 0);
  EXPECT_EQ(std::memcmp(&before, &after, sizeof before), 0);
  int flags = fcntl(Master, F_GETFL);
  fcntl(Master, F_SETFL, flags | O_NONBLOCK);
  char drawn[64];
  EXPECT_LT(read(Master, drawn, sizeof drawn), 0);  // nothing was written to the terminal
  EXPECT_EQ(DiagnosticText(), "kestra: " + Path +
                                  ": another door is showing its screen on this terminal; this door runs without a "
                                  "console (as with KESTRA_CONSOLE=none)\n");

  ConsoleInit(ConsoleUse::Shared);
  EXPECT_TRUE(ConsolePresent());
  close(held);
}

// The door that holds the terminal keeps it to the end and gives it up with the console.
TEST_F(TerminalLockTest, HeldWhileTheDoorHasTheConsole) {
  setenv("KESTRA_CONSOLE", Path.c_str(), 1);
  ReloadHostSettings();
  ConsoleInit(ConsoleUse::OneDoor);
  ASSERT_TRUE(ConsolePresent());
  EXPECT_EQ(OtherDoorLock(), -EWOULDBLOCK);
  ConsoleReset();
  int fd = OtherDoorLock();
  EXPECT_GE(fd, 0);
  if (fd >= 0) close(fd);
}

}  // namespace
