// The sysop's diagnostics, kept until the program ends.
#include "runtime/host/diagnostics.h"

#include <cstdio>
#include <vector>

#include "runtime/host/console.h"
#include "runtime/host/line.h"

namespace {

// A few causes at most, each cut to a line a log keeps whole.
constexpr std::size_t MaxLines = 8;
constexpr std::size_t MaxLength = 1024;

struct DiagnosticsState {
  std::string Program = "kestra";
  std::vector<std::string> Lines;
  std::string FileFailure;
};
DiagnosticsState Diag;

}  // namespace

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
  if (Diag.Lines.empty() || LineUsesStdio() || ConsoleStderrIsCallers()) return;
  std::string text = DiagnosticText();
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

void ResetDiagnostics() {
  Diag.Lines.clear();
  Diag.FileFailure.clear();
}
