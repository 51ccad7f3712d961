#include "runtime/session/exitinfo.h"

#include <string>

#include "runtime/base/pckeys.h"
#include "runtime/host/console.h"
#include "runtime/host/diagnostics.h"
#include "runtime/host/exit.h"
#include "runtime/host/files.h"
#include "runtime/terminal/fossil.h"
#include "runtime/terminal/output.h"
#include "runtime/terminal/termstate.h"
#include "runtime/util/text.h"

namespace session {

constexpr std::uint16_t KestraModule = 0x0021;

namespace {

struct ExitInfoFileState {
  CountedString ExitInfoPath;
  bool ExitInfoLoaded = false;
};
ExitInfoFileState ExitInfoFile;

}  // namespace

const CountedString& ExitInfoPath = ExitInfoFile.ExitInfoPath;
const bool& ExitInfoLoaded = ExitInfoFile.ExitInfoLoaded;

namespace {

// "\xFE" is the square bullet of code page 437.
constexpr char ReadErrorMessage[] = "\xFE Error opening EXITINFO.BBS! (READ)";
constexpr char WriteErrorLead[] = "Error while opening: ";
constexpr char WriteErrorTail[] = " (Write)";
constexpr char WriteErrorAdvice[] = "Please check this out and run again.";

// The store's two lines and three bells, for the caller and the sysop.
void ShowStoreFailure() {
  std::string lines = std::string(WriteErrorLead) + ExitInfoPath.Str() + WriteErrorTail + "\r\n";
  lines += WriteErrorAdvice;
  lines += "\r\n";
  bool device = terminal::DoorOutputInstalled();
  // On the way out the line is released before the store: taken back for
  // these lines (it is still the caller's), then the end gives it back.
  if (device) terminal::FossilOpen();
  terminal::Write(lines);
  terminal::Write("\a\a\a");
  if (!device) {
    // Written to the console, which has copied the text for the sysop already.
    ConsoleBellsToStderr(3);
    return;
  }
  // The device shows them on the local screen only, and that goes with the
  // program's end: the sysop gets the copy that start-up's messages get.
  ConsoleEchoToStderr(lines.data(), lines.size());
  ConsoleBellsToStderr(3);
  if (terminal::CarrierPresent()) terminal::WaitOutputDrained();
}

}  // namespace

void LoadExitInfo() {
  DosFile file;
  if (FileOpen(file, ExitInfoPath.View(), FileMode::Read, FileShare::DenyWrite, FilePlace::Shared) != DosOk) {
    Diagnose(FileFailure());
    terminal::WriteLn(ReadErrorMessage);
    ExitProgram(0);
  }
  // A short file is fine: what lies behind its end keeps its previous contents.
  // What was read before a read error goes into the record all the same.
  std::uint8_t bytes[records::ExitInfoSize];
  std::size_t got = 0;
  int err = FileReadAt(file, 0, bytes, records::ExitInfoSize, &got);
  FileClose(file);
  records::SetExitInfoBytes(bytes, got);
  if (err != DosOk) RUN_ERROR(err);
  if (records::ExitInfo.TimeRemaining == 0) records::ExitInfo.TimeRemaining = 1;
  SetTerminalModesFromRecord();
  ExitInfoFile.ExitInfoLoaded = true;
}

void SetExitInfoPath(const CountedString& path) { ExitInfoFile.ExitInfoPath = path; }

void StoreExitInfo() {
  // Never write a record that was not read: the file would lose the BBS's session.
  if (!ExitInfoLoaded) ExitProgram(0);
  DosFile file;
  if (FileOpen(file, ExitInfoPath.View(), FileMode::ReadWrite, FileShare::DenyWrite, FilePlace::Shared) != DosOk) {
    Diagnose(FileFailure());
    ShowStoreFailure();
    ExitProgram(0);
  }
  records::ExitInfo.WriteTime = util::TimeString(false, false);
  CHECK_IO(WriteExitInfoRecord(file));
}

int WriteExitInfoRecord() {
  // Before a load the record holds nothing of the caller: leave the file alone.
  if (!ExitInfoLoaded) return DosFileNotOpen;
  DosFile file;
  int err = FileOpen(file, ExitInfoPath.View(), FileMode::ReadWrite, FileShare::DenyWrite, FilePlace::Shared);
  if (err != DosOk) return err;
  return WriteExitInfoRecord(file);
}

int WriteExitInfoRecord(DosFile& file) {
  // The tail of a longer file stays as it was.
  int err = FileWriteAt(file, 0, &records::ExitInfo, records::ExitInfoSize);
  FileClose(file);
  return err;
}

void ResetExitInfo() {
  records::ResetExitInfoRecord();
  ExitInfoFile.ExitInfoLoaded = false;
}

void SetTerminalModesFromRecord() {
  terminal::SetTerminalModes((records::ExitInfo.User.Attribute & AttrAnsi) != 0,
                             (records::ExitInfo.User.Attribute2 & Attr2Avatar) != 0);
}

std::uint32_t PasswordCheckValue(std::string_view password) {
  CountedString upper = util::UpperCase(password);
  return util::UpdateCrc32(upper.Data(), upper.Length(), 0xFFFFFFFFu);
}

void ResetExitInfoFile() { ExitInfoFile = ExitInfoFileState{}; }

}  // namespace session
