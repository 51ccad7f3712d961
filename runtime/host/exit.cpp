#include "runtime/host/exit.h"

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "runtime/host/diagnostics.h"

namespace {

constexpr int MaxCleanups = 8;

struct ExitState {
  int ExitCode = 0;
  bool ErrorAddrSet = false;
  std::uint16_t ErrorSegment = 0;
  std::uint16_t ErrorOffset = 0;
  volatile std::sig_atomic_t HangupSignalled = 0;
  volatile std::sig_atomic_t TerminateSignalled = 0;
  void (*Proc)() = nullptr;
  ExitHook Hook = nullptr;
  bool ProcRunning = false;  // the exit procedure has been entered
  bool Finishing = false;
  bool WaitsCutShort = false;  // SIGTERM or SIGINT while the exit procedure ran
  void (*Cleanups[MaxCleanups])() = {};
  int CleanupCount = 0;
};
ExitState Exit;

constexpr int FatalSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
constexpr int FatalCount = sizeof FatalSignals / sizeof FatalSignals[0];
struct FatalState {
  void (*Restores[MaxCleanups])() = {};
  volatile std::sig_atomic_t Count = 0;
  struct sigaction Old[FatalCount] = {};
};
FatalState Fatal;

void OnFatal(int sig) {
  for (int i = Fatal.Count - 1; i >= 0; --i) Fatal.Restores[i]();
  for (int i = 0; i < FatalCount; ++i) sigaction(FatalSignals[i], &Fatal.Old[i], nullptr);
  raise(sig);  // delivered to the earlier handler once this one returns
}

void OnHangup(int) { NoteHangup(); }
void OnTerminate(int) { Exit.TerminateSignalled = 1; }

[[noreturn]] void Finish() {
  // A clean-up that itself ends the program lands here again: go straight out.
  if (!Exit.Finishing) {
    Exit.Finishing = true;
    for (int i = Exit.CleanupCount - 1; i >= 0; --i) Exit.Cleanups[i]();
    // The run-time system's report, once the terminal is given back (to the
    // system log when standard error is the caller's).
    if (Exit.ExitCode != 0 && Exit.ErrorAddrSet) {
      char report[48];
      std::snprintf(report, sizeof report, "Runtime error %d at %04X:%04X.", Exit.ExitCode, Exit.ErrorSegment,
                    Exit.ErrorOffset);
      SysopLogLine(report);
    }
    PrintDiagnostics();  // then what caused it, in words, beside the design's messages
  }
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(Exit.ExitCode);
}

[[noreturn]] void EndProgram(int code) {
  // Ending from inside the exit procedure (it may end the program itself)
  // does not enter it again. A run-time error's number stays the exit code:
  // the BBS must not take a failed run for an orderly one.
  if (Exit.ProcRunning) {
    if (code != 0 || !Exit.ErrorAddrSet) Exit.ExitCode = code;
    Finish();
  }
  Exit.ExitCode = code;
  if (Exit.Proc) {
    Exit.ProcRunning = true;
    Exit.Proc();
  }
  Finish();
}

}  // namespace

const int& ExitCode = Exit.ExitCode;
const bool& ErrorAddrSet = Exit.ErrorAddrSet;
const std::uint16_t& ErrorSegment = Exit.ErrorSegment;
const std::uint16_t& ErrorOffset = Exit.ErrorOffset;
const volatile std::sig_atomic_t& HangupSignalled = Exit.HangupSignalled;

void NoteHangup() { Exit.HangupSignalled = 1; }

void SetExitProc(void (*proc)()) { Exit.Proc = proc; }

void SetExitHook(ExitHook hook) { Exit.Hook = hook; }

void AddExitCleanup(void (*cleanup)()) {
  for (int i = 0; i < Exit.CleanupCount; ++i)
    if (Exit.Cleanups[i] == cleanup) return;
  if (Exit.CleanupCount < MaxCleanups) Exit.Cleanups[Exit.CleanupCount++] = cleanup;
}

void AddFatalRestore(void (*restore)()) {
  for (int i = 0; i < Fatal.Count; ++i)
    if (Fatal.Restores[i] == restore) return;
  if (Fatal.Count >= MaxCleanups) return;
  if (Fatal.Count == 0) {
    struct sigaction sa {};
    sigemptyset(&sa.sa_mask);
    sa.sa_handler = OnFatal;
    for (int i = 0; i < FatalCount; ++i) sigaction(FatalSignals[i], &sa, &Fatal.Old[i]);
  }
  Fatal.Restores[Fatal.Count] = restore;
  Fatal.Count = Fatal.Count + 1;
}

void ExitProgram(int code) {
  if (Exit.Hook) Exit.Hook(code, false);
  EndProgram(code);
}

void RunError(int code, std::uint16_t module, std::uint16_t line) {
  if (Exit.Hook) Exit.Hook(code, true);
  if (!Exit.ProcRunning) {
    Exit.ErrorAddrSet = true;
    Exit.ErrorSegment = module;
    Exit.ErrorOffset = line;
    DiagnoseRunError(code);
  }
  EndProgram(code);
}

void InstallSignalHandlers() {
  struct sigaction sa {};
  sigemptyset(&sa.sa_mask);
  sa.sa_handler = OnHangup;
  sigaction(SIGHUP, &sa, nullptr);
  sa.sa_handler = OnTerminate;
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);
  sa.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &sa, nullptr);
  sigaction(SIGQUIT, &sa, nullptr);
  // A write over the file-size limit fails with EFBIG like any write error,
  // instead of killing the door before the session is stored.
  sigaction(SIGXFSZ, &sa, nullptr);
}

void CheckSignals() {
  if (!Exit.TerminateSignalled) return;
  if (!Exit.ProcRunning) {
    Exit.TerminateSignalled = 0;
    ExitProgram(0);
  }
  // Already on the way out: what is left of its waits on the line is cut
  // short, so a BBS that asks again gets the door down at once.
  Exit.WaitsCutShort = true;
}

bool WaitsCutShort() { return Exit.WaitsCutShort; }

void ExitReset() {
  Exit.ExitCode = 0;
  Exit.ErrorAddrSet = false;
  Exit.ErrorSegment = Exit.ErrorOffset = 0;
  Exit.HangupSignalled = 0;
  Exit.TerminateSignalled = 0;
  Exit.ProcRunning = Exit.Finishing = false;
  Exit.WaitsCutShort = false;
}
