// The sysop's diagnostics, kept until the program ends.
#include "runtime/host/diagnostics.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cstdio>
#include <vector>

#include "runtime/host/settings.h"

namespace {

// A few causes at most, each cut to a line a log keeps whole.
constexpr std::size_t MaxLines = 8;
constexpr std::size_t MaxLength = 1024;

struct DiagnosticsState {
  std::string Program = "kestra";
  std::vector<std::string> Lines;
  std::string FileFailure;
  bool StderrMidLine = false;  // the door's last byte on standard error ended no line
  bool LogOpen = false;
  pid_t LogFor = 0;        // the door a forked helper logs for; 0: this process
  char LogIdent[48] = {};  // openlog keeps the pointer
  SysLogProc LogProc = nullptr;
  bool LineTold = false;  // the line has told its descriptors
  int LineIn = -1;
  int LineOut = -1;
};
DiagnosticsState Diag;

// What a descriptor is, for telling whether two are the caller's same
// connection: a terminal by its device (the kernel tells which terminal
// /dev/tty stands for), a socket or pipe by its inode. Anything else (a
// regular file, /dev/null) is never a caller's line.
struct FileIdentity {
  bool Terminal = false;
  dev_t Device = 0;
  ino_t Inode = 0;
};

bool Identify(int fd, FileIdentity& id) {
  struct stat st {};
  if (fd < 0 || fstat(fd, &st) != 0) return false;
  if (S_ISCHR(st.st_mode)) {
    if (!isatty(fd)) return false;
    id = FileIdentity{true, st.st_rdev, 0};
#ifdef TIOCGDEV
    unsigned int real = 0;
    if (ioctl(fd, TIOCGDEV, &real) == 0) id.Device = static_cast<dev_t>(real);
#endif
    return true;
  }
  if (!S_ISSOCK(st.st_mode) && !S_ISFIFO(st.st_mode)) return false;
  id = FileIdentity{false, st.st_dev, st.st_ino};
  return true;
}

bool Same(const FileIdentity& a, const FileIdentity& b) {
  return a.Terminal == b.Terminal && a.Device == b.Device && (a.Terminal || a.Inode == b.Inode);
}

// The caller's descriptors: the line's own once it told them, else those
// the setting names.
void CallersDescriptors(int& in, int& out) {
  if (Diag.LineTold) {
    in = Diag.LineIn;
    out = Diag.LineOut;
    return;
  }
  const LineSettingValue& spec = Settings().Line;
  if (spec.Form == LineForm::Stdio) {
    in = STDIN_FILENO;
    out = STDOUT_FILENO;
  } else {
    in = out = LineFormIsDescriptor(spec.Form) && fcntl(spec.Fd, F_GETFD) != -1 ? spec.Fd : -1;
  }
}

void DefaultSysLog(int priority, std::string_view line) {
  if (!Diag.LogOpen) {
    int options = LOG_PID;
    if (Diag.LogFor > 0) {
      // "kestra[PID]" without LOG_PID reads as the door's own lines do.
      std::snprintf(Diag.LogIdent, sizeof Diag.LogIdent, "%.32s[%ld]", Diag.Program.c_str(),
                    static_cast<long>(Diag.LogFor));
      options = 0;
    } else {
      std::snprintf(Diag.LogIdent, sizeof Diag.LogIdent, "%s", Diag.Program.c_str());
    }
    // Facility user: the door is a program a BBS or inetd starts for one
    // call, not a system daemon; user is where syslog files such a program.
    openlog(Diag.LogIdent, options, LOG_USER);
    Diag.LogOpen = true;
  }
  syslog(priority, "%.*s", static_cast<int>(line.size()), line.data());
}

}  // namespace

bool StderrIsCallers() {
  FileIdentity err;
  if (!Identify(STDERR_FILENO, err)) return false;
  int in = -1, out = -1;
  CallersDescriptors(in, out);
  for (int fd : {in, out}) {
    FileIdentity line;
    if (Identify(fd, line) && Same(line, err)) return true;
  }
  // A serial device named by KESTRA_LINE is known before it is opened.
  const LineSettingValue& setting = Settings().Line;
  struct stat st {};
  if (err.Terminal && setting.Form == LineForm::Serial && stat(setting.Device.c_str(), &st) == 0 &&
      S_ISCHR(st.st_mode) && st.st_rdev == err.Device)
    return true;
  return false;
}

void SetCallersDescriptors(int in, int out) {
  Diag.LineTold = true;
  Diag.LineIn = in;
  Diag.LineOut = out;
}

void ClearCallersDescriptors() {
  Diag.LineTold = false;
  Diag.LineIn = Diag.LineOut = -1;
}

void StderrWrite(std::string_view text) {
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = write(STDERR_FILENO, text.data() + done, text.size() - done);
    if (n > 0) done += static_cast<std::size_t>(n);
    else if (n < 0 && errno == EINTR) continue;
    else break;
  }
  if (done > 0) Diag.StderrMidLine = text[done - 1] != '\n';
}

void SysopLogLine(std::string_view line) {
  if (StderrIsCallers()) {
    SysLog(LOG_ERR, line);
    return;
  }
  std::string text;
  if (Diag.StderrMidLine) text.push_back('\n');
  text.append(line);
  text.push_back('\n');
  StderrWrite(text);
}

void SysLog(int priority, std::string_view line) {
  if (Diag.LogProc) Diag.LogProc(priority, line);
  else DefaultSysLog(priority, line);
}

void SysLogOnBehalfOf(pid_t door) {
  // The door's connection to the log, if any, is the door's: a fresh one.
  closelog();
  Diag.LogOpen = false;
  Diag.LogFor = door;
}

void SetSysLogProc(SysLogProc proc) { Diag.LogProc = proc; }

void SetDiagnosticProgram(const char* name) { Diag.Program = name ? name : "kestra"; }

void Diagnose(std::string_view text) {
  if (text.empty() || Diag.Lines.size() >= MaxLines) return;
  std::string line(text.substr(0, MaxLength));
  for (const std::string& kept : Diag.Lines)
    if (kept == line) return;
  Diag.Lines.push_back(std::move(line));
}

void ClearFileFailure() { Diag.FileFailure.clear(); }
void SetFileFailure(std::string text) { Diag.FileFailure = std::move(text); }
const std::string& FileFailure() { return Diag.FileFailure; }

void DiagnoseRunError(int code) {
  // Numbers from 200 up are the run-time system's own (range check, heap):
  // no file is to blame for them.
  if (code > 0 && code < 200) Diagnose(Diag.FileFailure);
}

std::string DiagnosticText() {
  std::string text;
  for (const std::string& line : Diag.Lines) text += Diag.Program + ": " + line + "\n";
  return text;
}

void PrintDiagnostics() {
  for (const std::string& line : Diag.Lines) SysopLogLine(Diag.Program + ": " + line);
}

void ResetDiagnostics() {
  Diag.Lines.clear();
  Diag.FileFailure.clear();
  Diag.StderrMidLine = false;
}
