// The exit handler that hands the session back to the BBS in order on every
// way out, and the writer of the BBS log.
#include "runtime/session/shutdown.h"

#include <cstdio>
#include <string>

#include "runtime/host/console.h"
#include "runtime/host/diagnostics.h"
#include "runtime/host/exit.h"
#include "runtime/host/files.h"
#include "runtime/session/exitinfo.h"
#include "runtime/session/language.h"
#include "runtime/session/nodefiles.h"
#include "runtime/session/procs.h"
#include "runtime/session/startup.h"
#include "runtime/terminal/fossil.h"
#include "runtime/terminal/keys.h"
#include "runtime/terminal/output.h"
#include "runtime/terminal/termstate.h"
#include "runtime/util/text.h"

namespace session {

constexpr std::uint16_t KestraModule = 0x0023;

namespace {

// The way out waits this long in all for a caller who takes no data.
constexpr std::uint16_t ExitDrainMs = 2000;

// The log path: upper-cased, then the first "*N" becomes the node number.
std::string LogPath() {
  CountedString path = util::UpperCase(LogFileName().View());
  std::string result = path.Str();
  std::size_t at = result.find("*N");
  if (at != std::string::npos) result.replace(at, 2, util::IntToStr(records::NodeNumber).Str());
  return result;
}

std::string LogLine(std::string_view text) {
  bool shortStyle = records::ConfigImage[records::ConfigOffset::LogStyle] != 0;
  std::string line = "> ";
  if (!shortStyle) {
    line += FormatDate(util::DateString().View(), 4).Sub(0, 6).View();
    line += ' ';
  }
  line += util::TimeString(true, false).View();
  line += ' ';
  if (!shortStyle) {
    line += "RA";
    line += util::PadLeft(util::IntToStr(records::NodeNumber).View(), 2, '0').View();
  }
  line += ' ';
  line += text;
  line += "\r\n";
  return line;
}

std::string RunErrorText() {
  char location[16];
  std::snprintf(location, sizeof location, "%04X:%04X", unsigned(ErrorSegment), unsigned(ErrorOffset));
  return "Runtime error " + std::to_string(ExitCode) + " at " + location + " within door, back to the BBS.";
}

}  // namespace

void WriteLogLine(std::string_view text) {
  std::string line = LogLine(text);
  const std::string dos = LogPath();
  std::string path = dos;
  // Appending creates a missing log; an existing log that cannot be opened
  // is never replaced (that would throw away the BBS's history). The line is
  // one append, whole or not at all, so a full disk never glues the next
  // node's line onto a part of it; a lost line goes to the sysop instead.
  DosFile file;
  int err = FileOpenAppend(file, path);
  if (err == 0) err = FileAppend(file, line.data(), line.size());
  if (file.IsOpen()) path = file.Path;  // the file as the sysop finds it
  FileClose(file);
  if (err != 0) {
    std::string report = "Unable to write to log file " + path + " (error " + std::to_string(err) + "): " + line;
    ConsoleEchoToStderr(report.data(), report.size());
    // The file as the system names it and why; the same each time, so told once.
    std::string cause = FileFailure().empty() ? path + ": error " + std::to_string(err) : FileFailure();
    if (cause.compare(0, dos.size() + 1, dos + ":") != 0) cause += " (log file " + dos + ")";
    Diagnose(cause + "; log lines are not written");
  }
}

void DoorExitHandler() {
  // The way out writes and polls keys: neither the watch nor a hotkey may end
  // or take over the program half-way, before the session is stored.
  SessionCalls().StopWatch();
  terminal::SetHotkeysEnabled(false);
  // Neither may a caller who stops reading: the drains below end after a
  // couple of seconds (at once on a further SIGTERM), and what the caller
  // did not take is dropped. The record is stored in every case.
  terminal::LimitOutputWaits(ExitDrainMs);
  if (terminal::DoorActive) {
    std::uint8_t page = records::ExitInfo.StatusLinePage;
    SessionCalls().ShowStatusPage(10);
    records::ExitInfo.StatusLinePage = page;
    if (ExitCode > 0 && ErrorAddrSet) WriteLogLine(RunErrorText());
    if (terminal::CarrierPresent()) {
      terminal::FlushOutput();
      terminal::WaitOutputDrained();
    }
    if (!terminal::LocalLogin) terminal::FossilClose();
    CloseLanguage();
    StoreExitInfo();
    terminal::RestoreConsoleStreams();
    DeleteActivity();
  }
  // The PC speaker has nothing to silence here.
  if (!StartupDir.Empty()) CHECK_IO(ChangeDirectory(StartupDir.View()));
}

}  // namespace session
