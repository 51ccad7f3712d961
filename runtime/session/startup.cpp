// Runtime initialisation and door start-up: finding the BBS, its directories,
// the CONFIG.RA and MODEM.RA images, the caller's node and port, and the
// security limits of LIMITS.RA.
#include "runtime/session/startup.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "runtime/host/console.h"
#include "runtime/host/diagnostics.h"
#include "runtime/host/exit.h"
#include "runtime/host/files.h"
#include "runtime/host/locks.h"
#include "runtime/host/screen.h"
#include "runtime/host/settings.h"
#include "runtime/host/start.h"
#include "runtime/session/exitinfo.h"
#include "runtime/session/language.h"
#include "runtime/session/nodefiles.h"
#include "runtime/session/procs.h"
#include "runtime/terminal/fossil.h"
#include "runtime/terminal/keys.h"
#include "runtime/terminal/output.h"
#include "runtime/terminal/termstate.h"
#include "runtime/util/text.h"

namespace session {

constexpr std::uint16_t KestraModule = 0x0022;

namespace {

struct StartupState {
  bool ConfigRead = false;     // CONFIG.RA was found and read
  std::string ConfigPath;      // the CONFIG.RA read, as an absolute POSIX path
  std::size_t ConfigSize = 0;  // the bytes read of it
  CountedString StartupDir;
  std::uint8_t PortNumber = 0;
  CountedString ShellBeforeText, ShellAfterText;
  CountedString DefaultLogName;  // door directory + TARN.LOG, uncut
};
StartupState Startup;

}  // namespace

const CountedString& StartupDir = Startup.StartupDir;
const std::uint8_t& PortNumber = Startup.PortNumber;
const CountedString& ShellBeforeText = Startup.ShellBeforeText;
const CountedString& ShellAfterText = Startup.ShellAfterText;

namespace {

constexpr std::size_t LimitsRecordSize = 80;
constexpr std::size_t UserOnRecordSize = NodeRecordSize;
constexpr std::size_t UserOnLineOffset = 72;
constexpr std::uint16_t MinimumVersion = 0x200;

constexpr char NoBbsMessage[] = " \xFE No BBS system detected, halting !";
constexpr char IncompatibleMessage[] = " \xFE Incompatible Remote Access version";
constexpr char ConfigOpenMessage[] = "\xFE Error opening CONFIG.RA!";
constexpr char ModemOpenMessage[] = "\xFE Error opening MODEM.RA";
constexpr char ActivityText[] = "Using a door created with TARN v3.00";
// Our own words for a caller whose node another door is running on.
constexpr char NodeBusyText[] = "This node is in use by another caller. Please try again later.\r\n";
// How long the busy text may take to reach a caller who does not read.
constexpr std::uint16_t NodeBusyDrainMs = 2000;

// Download limit offsets of a LIMITS.RA record by line speed; any other
// speed takes offset 24.
struct SpeedColumn {
  std::uint16_t Baud;
  std::size_t Offset;
};
constexpr SpeedColumn SpeedColumns[] = {
    {0, 26},    {300, 4},    {1200, 6},   {2400, 8},   {4800, 10},  {7200, 12},
    {9600, 14}, {12000, 16}, {14400, 18}, {16800, 20}, {19200, 22},
};
constexpr std::size_t OtherSpeedOffset = 24;

std::uint16_t Word(const std::uint8_t* bytes, std::size_t offset) {
  return static_cast<std::uint16_t>(bytes[offset] | (bytes[offset + 1] << 8));
}

// The absolute form of a path, as the BBS's tools would see it: relative
// paths are taken from the current directory; drive paths stay as they are.
CountedString FullPath(std::string_view path) {
  if (!path.empty() && (path[0] == '/' || path[0] == '\\')) return CountedString(path);
  if (path.size() >= 2 && path[1] == ':') return CountedString(path);
  std::string cwd = CurrentDirectory();
  return AddSeparator(cwd) + path;
}

// Reads up to `size` bytes from the start of an opened file into an image
// (through its setter); a read error is a run-time error, once what was read
// is in the image. Returns the bytes got.
std::size_t ReadImage(DosFile& file, std::size_t size, void (*setImage)(const void* bytes, std::size_t count)) {
  std::uint8_t
      bytes[records::ConfigImageSize > records::ModemImageSize ? records::ConfigImageSize : records::ModemImageSize];
  std::size_t got = 0;
  int err = FileReadAt(file, 0, bytes, size, &got);
  FileClose(file);
  setImage(bytes, got);
  if (err != 0) RUN_ERROR(err);
  return got;
}

bool OpenFromWorkingOrSystem(DosFile& file, std::string_view workingName, std::string_view systemName) {
  int err = FileOpen(file, (records::WorkingDir + workingName).View(), FileMode::Read, FileShare::DenyWrite);
  if (err == 0) return true;
  // When both fail, the cause told is the first place's, unless it merely had no such file.
  std::string first = err == DosFileNotFound || err == DosPathNotFound ? std::string() : FileFailure();
  if (FileOpen(file, (records::SystemDir + systemName).View(), FileMode::Read, FileShare::DenyWrite) == 0) return true;
  if (!first.empty()) SetFileFailure(first);
  return false;
}

// Where the BBS was looked for, for the sysop: the start-up directory and RA's
// directory as the file system names them.
std::string NoBbsCause(const std::string& ra, std::string_view raDir) {
  std::string here = CurrentDirectory();
  if (here.back() != '/') here.push_back('/');
  std::string text = "no CONFIG.RA in " + here + " (the start-up directory)";
  if (ra.empty()) return text + "; RA is not set";
  std::string dir = HostPath(raDir);
  if (dir.empty()) {
    char letter = static_cast<char>(ra[0] & ~0x20);
    return text + " nor in RA=" + ra + " (drive " + letter + ": has no KESTRA_DRIVE_" + letter + ")";
  }
  if (dir.front() != '/') dir = here + dir;
  return text + " nor in " + dir + " (RA=" + ra + ")";
}

void ReadConfigAndModem() {
  DosFile file;
  if (!OpenFromWorkingOrSystem(file, "Config.Ra", "Config.RA")) {
    Diagnose(FileFailure());
    terminal::WriteLn(ConfigOpenMessage);
  } else {
    Startup.ConfigPath = AbsolutePosix(file.Path);
    Startup.ConfigSize = ReadImage(file, records::ConfigImageSize, records::SetConfigImage);
    Startup.ConfigRead = true;
  }
  records::SetSystemDir(AddSeparator(records::ConfigString(records::ConfigOffset::SystemDir).View()));
  if (!records::MultiLineSystem()) SetExitInfoPath(FullPath((records::SystemDir + "EXITINFO.BBS").View()));
  if (Word(records::ConfigImage, records::ConfigOffset::Version) < MinimumVersion) return;
  DosFile modem;
  if (!OpenFromWorkingOrSystem(modem, "Modem.Ra", "Modem.RA")) {
    terminal::WriteLn(ModemOpenMessage);
    return;
  }
  ReadImage(modem, records::ModemImageSize, records::SetModemImage);
}

// Finds the BBS; ends the program (exit code 0) when there is none, or when
// its CONFIG.RA is unreadable or too old. Touches no file of the BBS.
void DetectBbs() {
  const std::string& ra = Settings().SystemDir;
  CountedString raDir = AddSeparator(ra);
  if (!FileExists("Config.RA") && !FileExists((raDir + "Config.RA").View())) {
    Diagnose(NoBbsCause(ra, raDir.View()));
    terminal::WriteLn(NoBbsMessage);
    ExitProgram(0);
  }
  records::SetSystemDir(raDir);
  ReadConfigAndModem();
  if (!Startup.ConfigRead) {
    terminal::WriteLn(NoBbsMessage);
    ExitProgram(0);
  }
  std::uint16_t version = Word(records::ConfigImage, records::ConfigOffset::Version);
  if (version < MinimumVersion) {
    char cause[160];
    if (Startup.ConfigSize < 2)
      std::snprintf(cause, sizeof cause, ": %s, too short to hold a version (this door reads 0x%04X and later)",
                    Startup.ConfigSize == 0 ? "empty" : "only 1 byte long", unsigned(MinimumVersion));
    else
      std::snprintf(cause, sizeof cause, ": version 0x%04X, this door reads 0x%04X and later", unsigned(version),
                    unsigned(MinimumVersion));
    Diagnose(Startup.ConfigPath + cause);
    terminal::WriteLn(IncompatibleMessage);
    ExitProgram(0);
  }
}

struct DorInfoLines {
  int Count = 0;
  CountedString Fourth;
};

// Only the first four lines count, so reading stops once they are in (or at
// 64 KiB: a device named DORINFO1.DEF cannot keep the door reading). A read
// error once the file is open is a run-time error, not a missing file.
std::string ReadDorInfoText(DosFile& file) {
  constexpr std::size_t Limit = 64 * 1024;
  std::string content;
  char chunk[4096];
  for (;;) {
    std::size_t got = 0;
    int err = FileReadAt(file, content.size(), chunk, sizeof chunk, &got);
    if (err != 0) {
      FileClose(file);
      RUN_ERROR(err);
    }
    content.append(chunk, got);
    std::size_t ends = 0;
    for (char c : content) ends += (c == '\n' || c == '\r' || c == '\x1A') ? 1 : 0;
    if (got < sizeof chunk || ends >= 8 || content.size() >= Limit) break;
  }
  FileClose(file);
  return content;
}

void ReadDorInfo() {
  CountedString dir = records::MultiLineSystem() ? records::WorkingDir : records::SystemDir;
  DosFile file;
  if (FileOpen(file, (dir + "DorInfo1.Def").View(), FileMode::Read, FileShare::DenyWrite) != 0) return;
  std::string content = ReadDorInfoText(file);
  DorInfoLines lines;
  SplitLines(
      content, 80,
      [](void* ctx, std::string_view line) {
        auto* l = static_cast<DorInfoLines*>(ctx);
        if (++l->Count == 4) l->Fourth = CountedString(line);
      },
      &lines);
  // A fourth line without a fourth character names no port.
  if (lines.Fourth.Length() >= 4) Startup.PortNumber = static_cast<std::uint8_t>(lines.Fourth.Byte(3) - '0');
}

// The caller's node from the list of callers on line: the last record with
// the caller's exact name wins. A record cut short at the end of the file
// (another node is writing it) is not a record yet and is skipped.
void ReadUserOn() {
  DosFile file;
  if (FileOpen(file, (records::SystemDir + "UserOn.BBS").View(), FileMode::Read, FileShare::DenyNone) != 0) return;
  CountedString name = records::ExitInfo.User.Name.Get();
  std::uint8_t record[UserOnRecordSize];
  // Records up to the size at the open: a device in the file's place has none.
  std::int64_t size = FileSize(file);
  std::uint64_t records = size > 0 ? std::uint64_t(size) / UserOnRecordSize : 0;
  for (std::uint32_t position = 0; position < records; ++position) {
    std::size_t got = 0;
    int err = FileReadAt(file, std::uint64_t(position) * UserOnRecordSize, record, UserOnRecordSize, &got);
    if (err != 0) {
      FileClose(file);
      RUN_ERROR(err);
    }
    if (got < UserOnRecordSize) break;
    std::size_t len = record[0] > 35 ? 35 : record[0];
    if (len == name.Length() && std::memcmp(record + 1, name.Data(), len) == 0) {
      records::SetNodeNumber(record[UserOnLineOffset]);
      SetNodeRecord(record, position);
    }
  }
  FileClose(file);
}

// Another door runs on this node. Its caller is told so on the line (the
// record and DORINFO1.DEF are read, not written, to find it), the sysop in a
// cause line, and the program ends with DoorActive clear: the exit handler
// then stores no record, removes no activity file and writes no log line.
[[noreturn]] void RefuseBusyNode() {
  std::string lock = NodeLockPath();
  std::string node = lock.substr(0, lock.rfind('/') + 1);
  LoadExitInfo();
  ReadDorInfo();
  if (records::ExitInfo.BaudRate != 0 && records::ExitInfo.User.Name.Len != 0) {
    terminal::SetCommPort(static_cast<std::uint16_t>(PortNumber - 1));
    terminal::FossilOpen();
    terminal::LimitOutputWaits(NodeBusyDrainMs);
    terminal::SendString(NodeBusyText);
    terminal::WaitOutputDrained();
    terminal::FossilClose();
  } else {
    terminal::Write(NodeBusyText);  // a local caller reads it on the local screen
  }
  Diagnose(node + ": another door is running on this node (it holds " + lock +
           "); this caller was told the node is in use");
  ExitProgram(0);
}

// One door per node: a second door on the same EXITINFO.BBS would store its
// caller's record over the first one's. Taken before any file is written.
void TakeNode() {
  LockTaken taken = NodeLockTake(ExitInfoPath.View());
  if (taken == LockTaken::Busy) RefuseBusyNode();
  if (taken == LockTaken::Unavailable) {
    // Where no lock can be had (a directory the door may not write, a file
    // system without locks) the door runs unguarded, as it always could.
    // Without an EXITINFO.BBS the load ends the program and says why.
    std::string why = FileFailure();
    if (FileExists(ExitInfoPath.View())) Diagnose(why + "; this door runs without keeping a second door off its node");
  }
}

CountedString FramedText(std::uint16_t number) {
  CountedString text("\r\n");
  text += LanguageText(number).View();
  text += "\r\n";
  return text;
}

}  // namespace

CountedString AddSeparator(std::string_view path) {
  CountedString result(path);
  if (path.empty()) return result;
  char last = path.back();
  if (last == ':' || last == '\\' || last == '/') return result;
  // DOS-style paths keep "\"; everything else gets the POSIX separator.
  bool dos = path.find('\\') != std::string_view::npos || (path.size() >= 2 && path[1] == ':');
  return result.Append(dos ? '\\' : '/');
}

CountedString LogFileName() {
  // Left to the implementer: an empty name logs to TARN.LOG in the door
  // directory, so that nothing is lost. The default that start-up puts into
  // the 60-character field may be cut short by a long door directory; while
  // the field still holds it, the whole path is used.
  CountedString name = records::ConfigField(records::ConfigOffset::LogFileName, 60);
  if (!util::Trim(name.View()).Empty() && !(name == Startup.DefaultLogName.Sub(0, 60).View())) return name;
  if (!Startup.DefaultLogName.Empty()) return Startup.DefaultLogName;
  // Before start-up (tests, tools) the door directory is asked for directly.
  CountedString dir = records::DoorDir.Empty() ? CountedString(DoorDirectory()) : records::DoorDir;
  return dir + "TARN.LOG";
}

void RuntimeInit(int argc, char** argv) {
  HostInit(argc, argv);
  util::DetectMultitasker();
  records::SetDoorDir(CountedString(DoorDirectory()));
  Startup.StartupDir = CountedString(CurrentDirectory());
  records::SetWorkingDir(AddSeparator(StartupDir.View()));
  records::SetNodeNumber(1);
  Startup.PortNumber = 0;
  // The caller's line is named by the environment, so the console can now
  // tell whether the controlling terminal is the caller's.
  ConsoleInit(ConsoleUse::OneDoor);
}

void DoorStartUp() {
  terminal::SetLocalOnly(false);
  terminal::SetUserEditorOpen(false);
  Startup.ConfigRead = false;
  ResetExitInfo();
  SetExitInfoPath(FullPath((records::WorkingDir + "EXITINFO.BBS").View()));
  records::ClearBbsImages();
  Startup.DefaultLogName = records::DoorDir + "TARN.LOG";
  records::SetConfigField(records::ConfigOffset::LogFileName, Startup.DefaultLogName.View(), 60);
  records::SetConfigByte(records::ConfigOffset::StatusBack, 7);
  records::SetConfigByte(records::ConfigOffset::ChatFlagFore, 7);
  terminal::SetTerminalModes(true, terminal::AvatarMode);

  DetectBbs();
  // Direct video and CGA snow have no meaning here: the screen is memory.
  if (terminal::DoorActive) return;
  TakeNode();
  terminal::SetDoorActive(true);

  ScreenSetAttr(7);
  ScreenClearWindow();

  LoadExitInfo();
  ReadDorInfo();
  ReadUserOn();
  SelectLanguage();
  Startup.ShellBeforeText = FramedText(72);
  Startup.ShellAfterText = FramedText(73);

  terminal::SetLocalLogin(records::ExitInfo.BaudRate == 0);
  if (!terminal::LocalLogin && records::ExitInfo.User.Name.Len != 0) {
    terminal::SetCommPort(static_cast<std::uint16_t>(PortNumber - 1));
    terminal::FossilOpen();
  }
  terminal::InstallDoorOutput();
  SessionCalls().Supervise();
  SessionCalls().ShowStatusPage(static_cast<std::uint8_t>(records::ExitInfo.StatusLinePage + 10));
  SessionCalls().InstallWatchHandlers();
  WriteActivity(ActivityText);
  SetTerminalModesFromRecord();
  terminal::ClearScreen();
}

void ApplySecurityLevel(std::uint16_t level) {
  DosFile file;
  if (OpenFromWorkingOrSystem(file, "LIMITS.RA", "LIMITS.RA")) {
    std::uint8_t best[LimitsRecordSize] = {};
    std::uint8_t record[LimitsRecordSize];
    std::int64_t size = FileSize(file);
    std::uint64_t end = size > 0 ? std::uint64_t(size) : 0;
    for (std::uint64_t offset = 0; offset + LimitsRecordSize <= end; offset += LimitsRecordSize) {
      std::size_t got = 0;
      int err = FileReadAt(file, offset, record, LimitsRecordSize, &got);
      if (err != 0) {
        FileClose(file);
        RUN_ERROR(err);
      }
      if (got < LimitsRecordSize) break;  // a trailing fragment is no level
      std::uint16_t recordLevel = Word(record, 0);
      if (recordLevel > Word(best, 0) && recordLevel <= level) std::memcpy(best, record, LimitsRecordSize);
    }
    FileClose(file);
    std::int32_t limit = Word(best, 2);
    std::int32_t used = records::ExitInfo.User.MinutesUsed;
    records::ExitInfo.TimeRemaining = limit > used ? static_cast<std::uint16_t>(limit - used) : 1;
    std::size_t column = OtherSpeedOffset;
    for (const SpeedColumn& s : SpeedColumns)
      if (s.Baud == records::ExitInfo.BaudRate) column = s.Offset;
    records::ExitInfo.DownloadLimit = Word(best, column);
  }
  records::ExitInfo.User.Security = level;
}

void SetStartupDir(const CountedString& dir) { Startup.StartupDir = dir; }

void SetPortNumber(std::uint8_t port) { Startup.PortNumber = port; }

void ResetStartup() {
  NodeLockRelease();
  Startup = StartupState{};
}

}  // namespace session
