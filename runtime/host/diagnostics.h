// Why the program stopped, in words a sysop can act on: each start-up failure
// that the door answers with its fixed message also gets one line on standard
// error, "<program>: <cause>", written when the program ends (after the
// terminal is given back). This module owns the queued lines and the failure
// of the last file operation.
#pragma once

#include <string>
#include <string_view>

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
// Writes the queued lines to standard error, never when standard error may be
// the caller's (KESTRA_LINE=stdio, the caller's terminal or connection).
void PrintDiagnostics();
void ResetDiagnostics();
// The queued lines as printed, for tests.
std::string DiagnosticText();
