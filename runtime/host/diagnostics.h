// Why the program stopped, in words a sysop can act on: each start-up failure
// that the door answers with its fixed message also gets one line on standard
// error, "<program>: <cause>", written when the program ends (after the
// terminal is given back). When standard error is the caller's, these lines
// go to the system log instead. This module owns the queued lines, the
// failure of the last file operation, what the door last wrote to standard
// error and the caller's descriptors as the line told them.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

// Standard error is the caller's: the same socket, terminal or pipe as the
// caller's line (inetd hands the door its connection as 0, 1 and 2, a BBS
// may hand one pty or pipe as all three). No text for the sysop goes there.
bool StderrIsCallers();
// The caller's descriptors for input and output (the same one but for a stdio
// pipe pair), as the line tells them once it has found them and again when
// they change (-1 once hung up); cleared when the line is forgotten. Until
// the line tells them they are those KESTRA_LINE names (stdio: 0 and 1;
// fd:N and the telnet descriptor forms: N while it is open). ResetDiagnostics
// leaves them: they are the line's to tell.
void SetCallersDescriptors(int in, int out);
void ClearCallersDescriptors();
// Writes sysop text to standard error as it is, noting whether it ended a line.
void StderrWrite(std::string_view text);
// One line for the sysop's log: on standard error, on a line of its own (a
// line end first when the door's last byte there ended none); in the system
// log when standard error is the caller's.
void SysopLogLine(std::string_view line);

// The system log: the program's name ("kestra") as ident, with the process id.
// Priorities: the door's own lines LOG_ERR, a program's standard error LOG_WARNING.
void SysLog(int priority, std::string_view line);
// In a process forked from the door that logs on its behalf: its lines carry
// the door's process id, so that a sysop finds one call's lines under one number.
void SysLogOnBehalfOf(pid_t door);
// Where system log lines go, for tests: nullptr is syslog(3).
using SysLogProc = void (*)(int priority, std::string_view line);
void SetSysLogProc(SysLogProc proc);

// The name the lines start with: "kestra" unless the program sets another.
void SetDiagnosticProgram(const char* name);
// Queues a line for the end (an empty text is none; a text is kept once).
void Diagnose(std::string_view text);
// The failure of the last file operation, "PATH: why": each operation clears
// it when it starts and sets it when it fails, so a miss that was expected
// (an optional file) is never told for a later, unrelated error.
void ClearFileFailure();
void SetFileFailure(std::string text);
const std::string& FileFailure();
// A run-time error is being raised: an I/O error's cause is the last file
// operation's failure, queued now (before the exit procedure's own file work).
void DiagnoseRunError(int code);
// Writes the queued lines as SysopLogLine does.
void PrintDiagnostics();
void ResetDiagnostics();
// The queued lines as printed, for tests.
std::string DiagnosticText();
