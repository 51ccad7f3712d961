#include "runtime/session/exitinfo.h"

#include <cstring>
#include <string>

#include "runtime/base/pckeys.h"
#include "runtime/host/diagnostics.h"
#include "runtime/host/exit.h"
#include "runtime/host/files.h"
#include "runtime/terminal/output.h"
#include "runtime/terminal/termstate.h"
#include "runtime/util/text.h"

constexpr std::uint16_t KestraModule = 0x0021;

namespace {

struct ExitInfoFileState {
  CountedString ExitInfoPath;
  bool ExitInfoLoaded = false;
};
ExitInfoFileState ExitInfoFile;

}  // namespace

CountedString& ExitInfoPath = ExitInfoFile.ExitInfoPath;
bool& ExitInfoLoaded = ExitInfoFile.ExitInfoLoaded;

namespace {

// "\xFE" is the square bullet of code page 437.
constexpr char ReadErrorMessage[] = "\xFE Error opening EXITINFO.BBS! (READ)";
constexpr char WriteErrorLead[] = "Error while opening: ";
constexpr char WriteErrorTail[] = " (Write)";
constexpr char WriteErrorAdvice[] = "Please check this out and run again.";

}  // namespace

void LoadExitInfo() {
  DosFile file;
  if (FileOpen(file, ExitInfoPath.View(), FileMode::Read, FileShare::DenyWrite, FilePlace::Shared) != DosOk) {
    Diagnose(FileFailure());
    WriteLn(ReadErrorMessage);
    ExitProgram(0);
  }
  // A short file is fine: what lies behind its end keeps its previous contents.
  std::size_t got = 0;
  int err = FileReadAt(file, 0, &ExitInfo, ExitInfoSize, &got);
  FileClose(file);
  if (err != DosOk) RUN_ERROR(err);
  if (ExitInfo.TimeRemaining == 0) ExitInfo.TimeRemaining = 1;
  SetTerminalModesFromRecord();
  ExitInfoLoaded = true;
}

void StoreExitInfo() {
  // Never write a record that was not read: the file would lose the BBS's session.
  if (!ExitInfoLoaded) ExitProgram(0);
  DosFile file;
  if (FileOpen(file, ExitInfoPath.View(), FileMode::ReadWrite, FileShare::DenyWrite, FilePlace::Shared) != DosOk) {
    Diagnose(FileFailure());
    WriteLn(std::string(WriteErrorLead) + ExitInfoPath.Str() + WriteErrorTail);
    WriteLn(WriteErrorAdvice);
    Write("\a\a\a");
    ExitProgram(0);
  }
  ExitInfo.WriteTime = TimeString(false, false);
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
  int err = FileWriteAt(file, 0, &ExitInfo, ExitInfoSize);
  FileClose(file);
  return err;
}

void ResetExitInfo() {
  std::memset(&ExitInfo, 0, sizeof ExitInfo);
  ExitInfoLoaded = false;
}

void SetTerminalModesFromRecord() {
  AnsiMode = (ExitInfo.User.Attribute & AttrAnsi) != 0;
  AvatarMode = (ExitInfo.User.Attribute2 & Attr2Avatar) != 0;
}

std::uint32_t PasswordCheckValue(std::string_view password) {
  CountedString upper = UpperCase(password);
  return UpdateCrc32(upper.Data(), upper.Length(), 0xFFFFFFFFu);
}

void ResetExitInfoFile() { ExitInfoFile = ExitInfoFileState{}; }
