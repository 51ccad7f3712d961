// Files as the BBS sees them: DOS paths (drive letters through KESTRA_DRIVE_X,
// "\" as separator, case-insensitive names), sharing modes kept with advisory
// locks, whole records read and written at a position, and DOS error codes.
// This module owns the program's directory (SetProgramPath).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "runtime/base/countedstring.h"

// DOS run-time error numbers used across the runtime.
enum DosError : int {
  DosOk = 0,
  DosFileNotFound = 2,
  DosPathNotFound = 3,
  DosTooManyOpenFiles = 4,
  DosAccessDenied = 5,
  DosInvalidHandle = 6,
  DosReadError = 100,
  DosWriteError = 101,
  DosFileNotOpen = 103,
};

enum class FileMode { Read, Write, ReadWrite };
enum class FileShare { Compat, DenyWrite, DenyNone };
// Where a file lies. Shared: in a directory that other programs write too (the
// BBS's system and node directories). There a symbolic link in the file's
// place is never followed nor deleted: the operation fails with the
// access-denied code and says why in a `kestra:` line. A file made new there
// is spelled in the case the BBS uses in that directory (see FileCreate).
enum class FilePlace { Own, Shared };

struct DosFile {
  int Fd = -1;
  std::string Path;  // the POSIX path that was opened
  bool IsOpen() const { return Fd >= 0; }
};

// Maps a DOS or POSIX path to an existing POSIX path, matching each component
// without regard to case when the exact spelling is missing. With forCreate the
// last component may be missing and keeps the spelling asked for. Returns ""
// when the path names no file (an unmapped drive letter). As in DOS, ".." in
// a path with a drive letter never climbs above the drive's root.
std::string HostPath(std::string_view path, bool forCreate = false);

// Opening returns a DOS error code (0 = success).
int FileOpen(DosFile& file, std::string_view path, FileMode mode, FileShare share, FilePlace place = FilePlace::Own);
// Creates or truncates the file (read/write). A shared file made new is named
// in lower case when the directory's CONFIG.RA (or, without one, its
// EXITINFO.BBS) is spelled in lower case, as a host that writes lower-case
// names looks for them; otherwise it keeps the spelling asked for.
int FileCreate(DosFile& file, std::string_view path, FileShare share = FileShare::DenyWrite,
               FilePlace place = FilePlace::Own);
// Opens for appending, creating the file when missing.
int FileOpenAppend(DosFile& file, std::string_view path);
// Positioned whole reads and writes. FileReadAt reports the bytes got; a read
// at or past the end is not an error (got 0).
int FileReadAt(DosFile& file, std::uint64_t offset, void* buffer, std::size_t count, std::size_t* got);
int FileWriteAt(DosFile& file, std::uint64_t offset, const void* buffer, std::size_t count);
// The whole buffer or nothing: a short write is completed, and what cannot
// be (a full disk) is cut back to the size the file had (O_APPEND writes).
int FileAppend(DosFile& file, const void* buffer, std::size_t count);
std::int64_t FileSize(DosFile& file);  // -1 on error
// Which file an open file is, whatever name or link it was opened by; two open
// files are the same file when their identities are equal.
struct FileIdentity {
  std::uint64_t Device = 0;
  std::uint64_t Inode = 0;
  bool operator==(const FileIdentity&) const = default;
};
FileIdentity FileIdentityOf(const DosFile& file);  // all zero on error
void FileClose(DosFile& file);
int FileDelete(std::string_view path, FilePlace place = FilePlace::Own);
bool FileExists(std::string_view path);
// Reads a whole (small) text file, at most its first MiB; a DOS error code.
int ReadWholeFile(std::string_view path, std::string& content, FileShare share = FileShare::DenyWrite,
                  FilePlace place = FilePlace::Own);
// Splits text file content into lines (CR LF, LF or CR ends a line; a final
// line without an end counts; a Ctrl-Z ends the text), each cut to maxLength.
void SplitLines(std::string_view content, std::size_t maxLength, void (*sink)(void* ctx, std::string_view line),
                void* ctx);

int DosErrorFromErrno(int err);

// The door directory: KESTRA_HOME, else the directory of the program file; ends in "/".
std::string DoorDirectory();
void SetProgramPath(const char* argv0);
std::string CurrentDirectory();
// A POSIX path made absolute against the current directory, for the sysop's
// messages and for comparing paths: an absolute one as it is, "." the
// directory itself.
std::string AbsolutePosix(const std::string& posix);
int ChangeDirectory(std::string_view path);  // DOS error code
