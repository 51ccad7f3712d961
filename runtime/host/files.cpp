// Placeholder: this module is being written.
#include "runtime/host/files.h"
std::string HostPath(std::string_view path, bool) { return std::string(path); }
int FileOpen(DosFile&, std::string_view, FileMode, FileShare) { return DosFileNotFound; }
int FileCreate(DosFile&, std::string_view, FileShare) { return DosAccessDenied; }
int FileOpenAppend(DosFile&, std::string_view) { return DosAccessDenied; }
int FileReadAt(DosFile&, std::uint64_t, void*, std::size_t, std::size_t* got) { *got = 0; return DosReadError; }
int FileWriteAt(DosFile&, std::uint64_t, const void*, std::size_t) { return DosWriteError; }
int FileAppend(DosFile&, const void*, std::size_t) { return DosWriteError; }
std::int64_t FileSize(DosFile&) { return -1; }
void FileClose(DosFile& f) { f.Fd = -1; }
int FileDelete(std::string_view) { return DosFileNotFound; }
bool FileExists(std::string_view) { return false; }
int ReadWholeFile(std::string_view, std::string&, FileShare) { return DosFileNotFound; }
void SplitLines(std::string_view, std::size_t, void (*)(void*, std::string_view), void*) {}
int DosErrorFromErrno(int) { return 5; }
std::string DoorDirectory() { return "./"; }
void SetProgramPath(const char*) {}
std::string CurrentDirectory() { return "."; }
int ChangeDirectory(std::string_view) { return 0; }
