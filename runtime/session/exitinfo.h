// Loading and storing the caller's session record (runtime/records/exitinfo.h)
// in EXITINFO.BBS. This module owns ExitInfoPath and the loaded flag: read
// here, changed by SetExitInfoPath (door start-up), LoadExitInfo, ResetExitInfo
// and ResetExitInfoFile.
#pragma once

#include <cstdint>
#include <string_view>

#include "runtime/base/countedstring.h"
#include "runtime/host/files.h"
#include "runtime/records/exitinfo.h"

namespace session {

extern const CountedString& ExitInfoPath;
extern const bool& ExitInfoLoaded;
// Where EXITINFO.BBS is (a full path); nothing is loaded or written here.
void SetExitInfoPath(const CountedString& path);

// Reads EXITINFO.BBS at ExitInfoPath into ExitInfo; ends the program with the
// fixed message when the file cannot be opened.
void LoadExitInfo();
// Writes ExitInfo over the start of the file (sets WriteTime first); ends the
// program when nothing was loaded or the file cannot be opened for writing.
void StoreExitInfo();
// Writes the whole record over the first 2363 bytes without touching WriteTime;
// before a load it writes nothing. Returns a DOS error code, 0 on success.
int WriteExitInfoRecord();
// The same write over a file the caller opened, which it closes: the door's
// profile edits hold EXITINFO.BBS open, in their own mode, while the caller types.
int WriteExitInfoRecord(DosFile& file);
// Clears the record and the loaded flag (door start-up).
void ResetExitInfo();
// Back to the start state: no path, nothing loaded (the record itself is
// runtime/records' ResetExitInfoRecord).
void ResetExitInfoFile();
// AnsiMode := Attribute bit 3, AvatarMode := Attribute2 bit 1.
void SetTerminalModesFromRecord();
std::uint32_t PasswordCheckValue(std::string_view password);

}  // namespace session
