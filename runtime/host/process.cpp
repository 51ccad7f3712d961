// Running external programs without a shell reading the command line: fork
// and exec with the argument list as given, the sysop's terminal (or the
// door's own standard input and output) handed to the program, its
// standard error kept away from the caller, and a wait that a Ctrl-C meant
// for the program does not turn into the door's end.
#include "runtime/host/process.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "runtime/host/console.h"
#include "runtime/host/diagnostics.h"
#include "runtime/host/settings.h"

[[maybe_unused]] constexpr std::uint16_t KestraModule = 0x0005;

namespace {

// A program's line in the system log, as long as a log keeps whole.
constexpr std::size_t ForwardedLineMax = 1024;

// The sysop's terminal as the console chose it: the path KESTRA_CONSOLE names,
// or the controlling terminal for auto; empty without a console.
std::string ConsoleTerminalPath() {
  if (!ConsolePresent()) return {};
  if (Settings().Console == ConsoleForm::Auto) return "/dev/tty";
  return Settings().ConsolePath;
}

// In the child: the sysop's terminal becomes standard input, output and error.
// It is opened afresh, because the console's own descriptor is non-blocking
// (a shell reading it would see EAGAIN) and is suspended while the program runs.
void TakeConsoleAsStdio(const std::string& terminal) {
  if (terminal.empty()) return;
  int rw = open(terminal.c_str(), O_RDWR | O_NOCTTY);
  if (rw < 0) return;
  dup2(rw, 0);
  dup2(rw, 1);
  dup2(rw, 2);
  if (rw > 2) close(rw);
}

// Every signal back to its default action, none blocked: the door ignores
// some (SIGPIPE, SIGQUIT, SIGXFSZ) and an ignored disposition survives exec.
void DefaultSignals() {
  struct sigaction sa {};
  sigemptyset(&sa.sa_mask);
  sa.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig)
    if (sig != SIGKILL && sig != SIGSTOP) sigaction(sig, &sa, nullptr);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
}

// Keeps one descriptor, as 3: 0, 1 and 2 go to /dev/null and every other
// one is closed (the caller's line and the door's open files among them, so
// that nothing of the door's is held open by this process).
int KeepOnly(int keep) {
  int moved = fcntl(keep, F_DUPFD, 3);  // out of 0..2 before they are replaced
  if (moved < 0) _exit(1);
  int null = open("/dev/null", O_RDWR);
  for (int fd = 0; fd <= 2; ++fd)
    if (null >= 0 && null != fd) dup2(null, fd);
  if (moved != 3 && dup2(moved, 3) != 3) _exit(1);
  if (close_range(4, ~0u, 0) != 0) {
    long max = sysconf(_SC_OPEN_MAX);
    for (long fd = 4; fd < (max > 0 ? max : 1024); ++fd) close(static_cast<int>(fd));
  }
  return 3;
}

// The forwarder: reads a program's standard error until every writer has
// closed it and hands each line to the system log for the door.
[[noreturn]] void ForwardLines(int fd, pid_t door) {
  SysLogOnBehalfOf(door);
  fd = KeepOnly(fd);
  DefaultSignals();
  // It lives exactly as long as the pipe has writers: the door's hang-up or
  // a Ctrl-C does not cut a program's last words off.
  signal(SIGHUP, SIG_IGN);
  signal(SIGINT, SIG_IGN);
  signal(SIGQUIT, SIG_IGN);
  signal(SIGPIPE, SIG_IGN);
  std::string line;
  char buf[4096];
  auto emit = [&line] {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) SysLog(LOG_WARNING, line);
    line.clear();
  };
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    for (ssize_t i = 0; i < n; ++i) {
      if (buf[i] == '\n') emit();
      else if (line.size() < ForwardedLineMax) line.push_back(buf[i]);
      else {
        emit();  // a line longer than a log keeps goes in pieces
        line.push_back(buf[i]);
      }
    }
  }
  emit();
  _exit(0);
}

// A pipe for the program's standard error whose lines go to the system log,
// read by a forwarder that is not the door's child (it is forked by a child
// that ends at once), so the door never waits for it and never has to reap
// it: a program that leaves a process behind holding the pipe costs the door
// nothing. Returns the write end, -1 when no forwarder could be started.
int StartForwarder() {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return -1;
  pid_t door = getpid();
  pid_t middle = fork();
  if (middle == 0) {
    pid_t forwarder = fork();
    if (forwarder == 0) ForwardLines(fds[0], door);
    _exit(forwarder > 0 ? 0 : 1);
  }
  close(fds[0]);
  int status = 0;
  pid_t w = -1;
  if (middle > 0) {
    do w = waitpid(middle, &status, 0);
    while (w < 0 && errno == EINTR);
  }
  if (middle <= 0 || w != middle || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    close(fds[1]);
    return -1;
  }
  return fds[1];
}

[[noreturn]] void ExecChild(const std::string& program, const std::vector<std::string>& args,
                            const std::string& terminal, int errorFd, int reportFd) {
  DefaultSignals();
  TakeConsoleAsStdio(terminal);
  if (errorFd >= 0) dup2(errorFd, STDERR_FILENO);
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  execvp(program.c_str(), argv.data());
  int err = errno;
  ssize_t ignored = write(reportFd, &err, sizeof err);
  (void)ignored;
  _exit(127);
}

}  // namespace

std::string CommandInterpreter() { return Settings().Interpreter; }

int RunProgram(const std::string& program, const std::vector<std::string>& args) {
  if (program.empty()) return -1;
  // Exec failure is reported through a pipe that a successful exec closes.
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) return -1;
  std::fflush(stdout);
  std::fflush(stderr);

  // Like system(): while the program runs, the terminal's interrupt and quit
  // keys are the program's, not the door's.
  struct sigaction ignore {
  }, oldInt{}, oldQuit{};
  sigemptyset(&ignore.sa_mask);
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGINT, &ignore, &oldInt);
  sigaction(SIGQUIT, &ignore, &oldQuit);

  std::string terminal = ConsoleTerminalPath();
  // Without a console the program has the door's standard error; when that
  // is the caller's, its error text goes to the system log instead (to
  // /dev/null when no forwarder could be started), never between the
  // caller's menu bytes.
  int errorFd = -1;
  if (terminal.empty() && StderrIsCallers()) {
    errorFd = StartForwarder();
    if (errorFd < 0) errorFd = open("/dev/null", O_WRONLY | O_CLOEXEC);
  }
  pid_t pid = fork();
  if (pid == 0) {
    close(report[0]);
    ExecChild(program, args, terminal, errorFd, report[1]);
  }
  close(report[1]);
  if (errorFd >= 0) close(errorFd);  // the forwarder sees the end once the program's copy goes
  int result = -1;
  if (pid > 0) {
    int childErr = 0;
    ssize_t n;
    do n = read(report[0], &childErr, sizeof childErr);
    while (n < 0 && errno == EINTR);
    int status = 0;
    pid_t w;
    do w = waitpid(pid, &status, 0);
    while (w < 0 && errno == EINTR);
    if (n == static_cast<ssize_t>(sizeof childErr)) result = -1;
    else if (w == pid && WIFEXITED(status)) result = WEXITSTATUS(status);
    else if (w == pid && WIFSIGNALED(status)) result = 128 + WTERMSIG(status);
  }
  close(report[0]);
  sigaction(SIGINT, &oldInt, nullptr);
  sigaction(SIGQUIT, &oldQuit, nullptr);
  return result;
}
