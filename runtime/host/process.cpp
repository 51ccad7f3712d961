// Running external programs without a shell reading the command line: fork
// and exec with the argument list as given, the sysop's terminal (or the
// door's own standard input and output) handed to the program, and a wait
// that a Ctrl-C meant for the program does not turn into the door's end.
#include "runtime/host/process.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "runtime/host/console.h"
#include "runtime/host/settings.h"

[[maybe_unused]] constexpr std::uint16_t KestraModule = 0x0005;

namespace {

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

[[noreturn]] void ExecChild(const std::string& program, const std::vector<std::string>& args,
                            const std::string& terminal, int reportFd) {
  struct sigaction sa {};
  sigemptyset(&sa.sa_mask);
  sa.sa_handler = SIG_DFL;
  for (int sig : {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGPIPE, SIGCHLD}) sigaction(sig, &sa, nullptr);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  TakeConsoleAsStdio(terminal);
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
  pid_t pid = fork();
  if (pid == 0) {
    close(report[0]);
    ExecChild(program, args, terminal, report[1]);
  }
  close(report[1]);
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
