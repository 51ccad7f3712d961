// Ending the program: one installed exit procedure runs exactly once on every
// way out (orderly end, run-time error, SIGTERM/SIGINT), then the host gives the
// terminal back and the process ends with the exit code. No exceptions.
// This module owns the exit state: ExitCode and the error location, the
// signal flags, the exit procedure, the clean-ups and the end hook.
#pragma once

#include <csignal>
#include <cstdint>

// The exit code of the ending program; with a run-time error the error
// number, and ErrorAddrSet with the module and line of the failing operation.
// Read here; ExitProgram and RunError set them.
extern const int& ExitCode;
extern const bool& ErrorAddrSet;
extern const std::uint16_t& ErrorSegment;  // module number
extern const std::uint16_t& ErrorOffset;   // source line

void SetExitProc(void (*proc)());
// Host clean-ups that run after the exit procedure, last added first
// (console given back, stdio terminal mode restored, ...).
void AddExitCleanup(void (*cleanup)());

// A restore that gives a terminal back when the program dies of a fatal
// signal (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT): run last added first,
// then the signal goes on to the handler it had before (the default action or
// a sanitizer's report). Runs in the signal handler: async-signal-safe calls
// only (tcsetattr, fcntl, write) on state in static storage.
void AddFatalRestore(void (*restore)());

[[noreturn]] void ExitProgram(int code);
[[noreturn]] void RunError(int code, std::uint16_t module, std::uint16_t line);
// The program's end as a slot: ExitProgram and RunError hand every end to the
// hook first (runError for a run-time error). A hook that returns lets the
// end go on as usual (exit procedure, clean-ups, process exit); tests and
// fuzz targets install one that jumps back into their own loop instead.
// nullptr: none.
using ExitHook = void (*)(int code, bool runError);
void SetExitHook(ExitHook hook);
// Every .cpp that raises run-time errors defines `constexpr std::uint16_t KestraModule = N;`.
#define RUN_ERROR(code) RunError((code), KestraModule, static_cast<std::uint16_t>(__LINE__))
// Raises a run-time error when a DOS error code is not 0.
#define CHECK_IO(expr)                            \
  do {                                            \
    int kestra_err_ = (expr);                     \
    if (kestra_err_ != 0) RUN_ERROR(kestra_err_); \
  } while (0)

// Installs the signal handlers (SIGHUP -> carrier loss; SIGPIPE, SIGQUIT and
// SIGXFSZ ignored; SIGTERM/SIGINT -> orderly end). HostInit (start.h) calls it.
void InstallSignalHandlers();
// Set by SIGHUP (through NoteHangup): the line reports no carrier from then on.
extern const volatile std::sig_atomic_t& HangupSignalled;
// What SIGHUP does: the line is taken as hung up. Async-signal-safe.
void NoteHangup();
// Ends the program in order (exit code 0) when SIGTERM or SIGINT arrived;
// during the exit procedure such a signal cuts its waits on the line short
// (WaitsCutShort). Called from every wait and key poll; costs one flag read.
void CheckSignals();
// A SIGTERM or SIGINT came while the exit procedure ran: what is left of its
// waits on the line ends at once. The line asks before and after each wait.
bool WaitsCutShort();
// Back to the start state: exit code 0, no error location, no signal seen,
// the exit procedure not entered, the waits not cut short. The exit procedure, the clean-ups and the
// end hook stay as installed (they belong to what installed them).
void ExitReset();
