// Running an external program or the command interpreter: the session goes
// to disk before and is read back after, the line and the sysop's terminal
// are handed over and taken back, and the command line's option codes are
// expanded without ever letting the caller's name become part of a command.
#include "runtime/session/external.h"

#include <cstring>
#include <string>
#include <vector>

#include "runtime/host/clock.h"
#include "runtime/host/console.h"
#include "runtime/host/exit.h"
#include "runtime/host/files.h"
#include "runtime/host/process.h"
#include "runtime/session/exitinfo.h"
#include "runtime/session/nodefiles.h"
#include "runtime/session/procs.h"
#include "runtime/session/startup.h"
#include "runtime/terminal/fossil.h"
#include "runtime/terminal/keys.h"
#include "runtime/terminal/termstate.h"

namespace session {

constexpr std::uint16_t KestraModule = 0x0026;

namespace {

constexpr std::size_t CodeTextLength = 40;

struct RunOptions {
  bool KeepLine = false;   // *H
  bool ClearChat = false;  // *#
};

// Characters a POSIX shell gives a meaning; a caller's name loses them.
bool ShellSpecial(unsigned char c) {
  if (c < 0x20 || c == 0x7F) return true;
  return std::strchr("|&;<>()$`\\\"'*?[]{}#~=%!", c) != nullptr;
}

std::string PlainText(std::string_view text) {
  std::string out;
  for (char c : text)
    if (!ShellSpecial(static_cast<unsigned char>(c))) out += c;
  return out;
}

std::string FirstName() {
  std::string name = records::ExitInfo.User.Name.Get().Str();
  std::size_t blank = name.find(' ');
  return PlainText(blank == std::string::npos ? name : name.substr(0, blank));
}

std::string LastName() {
  std::string name = records::ExitInfo.User.Name.Get().Str();
  std::size_t blank = name.find(' ');
  return PlainText(blank == std::string::npos ? name : name.substr(blank + 1));
}

std::string Number(long n) { return std::to_string(n); }

std::string Nothing() { return {}; }
std::string BaudText() { return Number(records::ExitInfo.BaudRate); }
std::string InterpreterText() { return CommandInterpreter(); }
std::string AnsiText() { return terminal::AnsiMode ? "1" : "0"; }
std::string NodeText() { return Number(records::NodeNumber); }
std::string PortText() { return Number(PortNumber); }
std::string RecordText() {
  return Number(records::ExitInfo.UserRecordNumber > 0 ? records::ExitInfo.UserRecordNumber : 0);
}
std::string TimeText() { return Number(records::ExitInfo.TimeRemaining); }
std::string KeepLine(RunOptions& o) {
  o.KeepLine = true;
  return {};
}
std::string ClearChat(RunOptions& o) {
  o.ClearChat = true;
  return {};
}

struct OptionCode {
  char Letter;  // upper case
  std::string (*Text)();
  std::string (*Effect)(RunOptions&);
  bool Whole = false;  // never cut: a path cut short names no program
  bool Name = false;   // the caller's name: one argument, whatever it holds
};
constexpr OptionCode OptionCodes[] = {
    {'B', BaudText, nullptr},
    {'C', InterpreterText, nullptr, true},
    {'F', FirstName, nullptr, false, true},
    {'L', LastName, nullptr, false, true},
    {'G', AnsiText, nullptr},
    {'N', NodeText, nullptr},
    {'P', PortText, nullptr},
    {'R', RecordText, nullptr},
    {'T', TimeText, nullptr},
    {'H', nullptr, KeepLine},
    {'#', nullptr, ClearChat},
    {'M', Nothing, nullptr},
    {'A', Nothing, nullptr},
    {'D', Nothing, nullptr},
    {'!', Nothing, nullptr},
    {'0', Nothing, nullptr},
    {'1', Nothing, nullptr},
};

const OptionCode* FindCode(char c) {
  if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  for (const OptionCode& code : OptionCodes)
    if (code.Letter == c) return &code;
  return nullptr;
}

// A part of the expanded command line; a name's blanks never split it.
struct Piece {
  std::string Text;
  bool Name = false;
};

// Replaces every "*x" code; inserted texts are not scanned again.
std::vector<Piece> ExpandCodes(std::string_view line, RunOptions& options) {
  std::vector<Piece> pieces(1);
  std::size_t i = 0;
  while (i < line.size()) {
    const OptionCode* code = line[i] == '*' && i + 1 < line.size() ? FindCode(line[i + 1]) : nullptr;
    if (!code) {
      pieces.back().Text += line[i++];
      continue;
    }
    std::string text = code->Text ? code->Text() : code->Effect(options);
    if (!code->Whole) text = text.substr(0, CodeTextLength);
    if (code->Name) {
      pieces.push_back({text, true});
      pieces.emplace_back();
    } else {
      pieces.back().Text += text;
    }
    i += 2;
  }
  return pieces;
}

// No shell reads the line: the program is its first word, the parameters
// become arguments at blanks. A name (*F, *L) stays within one argument with
// its blanks, and is an argument even when it is empty, so that the caller's
// name can never add parameters or leave one out.
void SplitCommand(const std::vector<Piece>& pieces, std::string& program, std::vector<std::string>& args) {
  std::vector<std::string> words;
  std::string word;
  bool inWord = false;
  for (const Piece& piece : pieces) {
    if (piece.Name) {
      word += piece.Text;
      inWord = true;
      continue;
    }
    for (char c : piece.Text) {
      if (c != ' ') {
        word += c;
        inWord = true;
      } else if (inWord) {
        words.push_back(std::move(word));
        word.clear();
        inWord = false;
      }
    }
  }
  if (inWord) words.push_back(std::move(word));
  if (words.empty()) return;
  program = words[0];
  args.assign(words.begin() + 1, words.end());
}

}  // namespace

void RunExternal(std::string_view commandLine) {
  NodeStatus status = SaveNodeStatus();

  RunOptions options;
  std::vector<Piece> line = ExpandCodes(commandLine.substr(0, 255), options);

  bool frozen = SessionCalls().FreezeTime(true);
  StoreExitInfo();
  SessionCalls().ShowStatusPage(10);
  std::string here = CurrentDirectory();
  CHECK_IO(ChangeDirectory(StartupDir.View()));

  std::string program;
  std::vector<std::string> args;
  SplitCommand(line, program, args);
  UpdateNodeRecord();
  if (!options.KeepLine) terminal::FossilClose();

  // The program's exit status and a failure to start it are not reported.
  if (!program.empty()) {
    ConsoleSuspend();
    RunProgram(program, args);
    ClockNoteWait();
    ConsoleResume();
  }

  if (!terminal::LocalLogin && records::ExitInfo.User.Name.Len != 0) terminal::FossilOpen();
  terminal::SetIdleTicks(0, 0);
  SessionCalls().RestartInactivity();
  CHECK_IO(ChangeDirectory(here));
  LoadExitInfo();
  if (options.ClearChat) records::ExitInfo.WantsChat = 0;
  SessionCalls().ShowStatusPage(static_cast<std::uint8_t>(records::ExitInfo.StatusLinePage + 10));
  SessionCalls().FreezeTime(frozen);

  RestoreNodeStatus(status);
  UpdateNodeRecord();
}

}  // namespace session
