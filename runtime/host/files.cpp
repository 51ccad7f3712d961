#include "runtime/host/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "runtime/host/ascii.h"
#include "runtime/host/diagnostics.h"
#include "runtime/host/monotonic.h"
#include "runtime/host/settings.h"

[[maybe_unused]] constexpr std::uint16_t KestraModule = 0x0001;

namespace {

struct FilesState {
  std::string ProgramDir;  // absolute directory of argv[0], ending in "/"; empty when unknown
};
FilesState Files;

// What resolving a path found.
enum class Resolved { Found, MissingLast, MissingDir, NoDrive };

bool Exists(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0;
}

enum class Lookup { Found, Missing, NotADirectory, Unreadable };

// The entry of dir spelled like name without regard to ASCII case; when several
// match, the lowest in byte order, so the choice does not depend on readdir.
Lookup FindInsensitive(const std::string& dir, std::string_view name, std::string& found) {
  DIR* d = opendir(dir.empty() ? "." : dir.c_str());
  if (!d) return (errno == ENOTDIR || errno == ENOENT) ? Lookup::NotADirectory : Lookup::Unreadable;
  bool any = false;
  while (dirent* e = readdir(d)) {
    std::string_view entry(e->d_name);
    if (!SameIgnoringCase(entry, name)) continue;
    if (!any || entry < std::string_view(found)) found.assign(entry);
    any = true;
  }
  closedir(d);
  return any ? Lookup::Found : Lookup::Missing;
}

// The part of a drive path after its root with each ".." taken back, as DOS
// does: a ".." at the root stays there, so no path leaves KESTRA_DRIVE_X.
std::string WithinDrive(std::string_view rest) {
  std::vector<std::string_view> parts;
  std::size_t pos = 0;
  while (pos <= rest.size()) {
    std::size_t end = rest.find('/', pos);
    if (end == std::string_view::npos) end = rest.size();
    std::string_view part = rest.substr(pos, end - pos);
    pos = end + 1;
    if (part.empty()) continue;
    if (part == "..") {
      while (!parts.empty() && parts.back() == ".") parts.pop_back();
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.push_back(part);
  }
  std::string out;
  for (std::string_view part : parts) {
    if (!out.empty()) out.push_back('/');
    out.append(part);
  }
  if (!out.empty() && !rest.empty() && rest.back() == '/') out.push_back('/');
  return out;
}

// Turns a DOS or POSIX path into a POSIX path that exists where possible.
Resolved Resolve(std::string_view path, std::string& out) {
  out.clear();
  // A NUL would silently cut the path short; no DOS name holds one.
  if (path.empty() || path.find('\0') != std::string_view::npos) return Resolved::MissingLast;
  std::string rest;
  rest.reserve(path.size());
  for (char c : path) rest.push_back(c == '\\' ? '/' : c);

  std::string base;
  if (rest.size() >= 2 && rest[1] == ':' &&
      ((rest[0] >= 'A' && rest[0] <= 'Z') || (rest[0] >= 'a' && rest[0] <= 'z'))) {
    const std::string& root = Settings().Drives[static_cast<std::size_t>((rest[0] & ~0x20) - 'A')];
    if (root.empty()) return Resolved::NoDrive;
    base = root;
    if (base.back() != '/') base.push_back('/');
    // "C:NAME" has no current directory per drive here: it is taken from the drive's root.
    rest = WithinDrive(std::string_view(rest).substr(2));
  } else if (!rest.empty() && rest.front() == '/') {
    base = "/";
    rest.erase(0, 1);
  }

  bool trailingSlash = !rest.empty() && rest.back() == '/';
  out = base;
  std::size_t pos = 0;
  Resolved status = Resolved::Found;
  while (pos <= rest.size()) {
    std::size_t end = rest.find('/', pos);
    if (end == std::string::npos) end = rest.size();
    std::string_view part(rest.data() + pos, end - pos);
    bool last = rest.find_first_not_of('/', end) == std::string::npos;
    pos = end + 1;
    if (part.empty()) {
      if (end == rest.size()) break;
      continue;
    }
    std::string dir = out;
    std::string candidate = out + std::string(part);
    if (status == Resolved::Found && part != "." && part != ".." && !Exists(candidate)) {
      std::string found;
      switch (FindInsensitive(dir, part, found)) {
        case Lookup::Found: candidate = out + found; break;
        case Lookup::Missing: status = last ? Resolved::MissingLast : Resolved::MissingDir; break;
        case Lookup::NotADirectory: status = Resolved::MissingDir; break;
        case Lookup::Unreadable: break;  // a directory we may not list: the open tells what is wrong
      }
    } else if (status != Resolved::Found) {
      status = Resolved::MissingDir;
    }
    out = candidate;
    if (!last) out.push_back('/');
    if (last) break;
  }
  if (trailingSlash && (out.empty() || out.back() != '/')) out.push_back('/');
  if (out.empty()) out.assign(1, '.');  // GCC 12 wrongly warns of an overlap for = "."
  return status;
}

// A file made new in a BBS directory is named in lower case where the host
// spells its own files so there (its CONFIG.RA, else its EXITINFO.BBS), so
// that a host looking for lower-case names finds it. A directory holding
// neither keeps the spelling asked for, as does a host writing upper case.
void SpellLikeTheBbs(std::string& posix) {
  std::size_t slash = posix.rfind('/');
  std::string dir = slash == std::string::npos ? std::string() : posix.substr(0, slash + 1);
  std::string found;
  if (FindInsensitive(dir, "CONFIG.RA", found) != Lookup::Found &&
      FindInsensitive(dir, "EXITINFO.BBS", found) != Lookup::Found)
    return;
  if (std::any_of(found.begin(), found.end(), [](char c) { return c >= 'A' && c <= 'Z'; })) return;
  for (std::size_t i = dir.size(); i < posix.size(); ++i)
    if (posix[i] >= 'A' && posix[i] <= 'Z') posix[i] = static_cast<char>(posix[i] + ('a' - 'A'));
}

// The DOS code for an open that found no such file or directory.
int MissingCode(Resolved r) { return r == Resolved::MissingDir ? DosPathNotFound : DosFileNotFound; }

// ---- why an operation failed, for the sysop ----

// Notes "PATH: why" as the last file failure; returns the operation's DOS code.
int Failed(const std::string& posix, const std::string& why, int code) {
  SetFileFailure(AbsolutePosix(posix) + ": " + why);
  return code;
}
int FailedErrno(const std::string& posix, int err, int code) { return Failed(posix, std::strerror(err), code); }

// A path that resolving did not find: the drive without its mapping, the
// first directory of the path that is missing (or is none), or the file.
int FailedMissing(std::string_view asked, const std::string& posix, Resolved r, int code) {
  if (r == Resolved::NoDrive) {
    std::string letter(1, static_cast<char>(asked[0] & ~0x20));
    SetFileFailure(std::string(asked) + ": drive " + letter + ": has no KESTRA_DRIVE_" + letter);
    return code;
  }
  if (r == Resolved::MissingDir) {
    for (std::size_t slash = posix.find('/', 1); slash != std::string::npos; slash = posix.find('/', slash + 1)) {
      std::string dir = posix.substr(0, slash);
      struct stat st {};
      if (stat(dir.c_str(), &st) != 0)
        return Failed(posix, "no such directory " + AbsolutePosix(dir) + " (looked for any case spelling)", code);
      if (!S_ISDIR(st.st_mode)) return Failed(posix, AbsolutePosix(dir) + ": " + std::strerror(ENOTDIR), code);
    }
  }
  return Failed(posix, "no such file (looked for any case spelling)", code);
}

void SleepMs(int ms) {
  timespec left{0, static_cast<long>(ms) * 1000000L};
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {}
}

// Holds the sharing lock for the open description: shared for readers,
// exclusive for writers. Another node's lock is waited for up to one second.
int TakeLock(int fd, FileMode mode) {
  struct flock fl {};
  fl.l_type = static_cast<short>(mode == FileMode::Read ? F_RDLCK : F_WRLCK);
  fl.l_whence = SEEK_SET;
  fl.l_start = 0;
  fl.l_len = 0;
  const std::int64_t start = MonotonicMs();
  for (;;) {
    if (fcntl(fd, F_OFD_SETLK, &fl) == 0) return DosOk;
    if (errno != EAGAIN && errno != EACCES && errno != EINTR) {
      // A file system without such locks (EINVAL, ENOLCK) is used without them.
      return DosOk;
    }
    if (MonotonicMs() - start >= 1000) return DosAccessDenied;
    SleepMs(20);
  }
}

// A symbolic link in a shared directory: refused, and the sysop told, since
// another program (or another user) put it in the file's place.
int RefusedLink(const std::string& posix, const char* what) {
  int err = Failed(posix, std::string("a symbolic link, not ") + what + " (other programs write in this directory)",
                   DosAccessDenied);
  Diagnose(FileFailure());
  return err;
}

bool IsLink(const std::string& posix) {
  struct stat st {};
  return lstat(posix.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// Opens a resolved path and applies the sharing mode; a directory is refused.
int OpenResolved(DosFile& file, const std::string& posix, int flags, FileMode mode, FileShare share,
                 FilePlace place = FilePlace::Own) {
  const bool shared = place == FilePlace::Shared;
  // Opened non-blocking so that a FIFO or device named by a BBS file cannot
  // hang the door in open; the flag is cleared again for the transfers.
  int fd = open(posix.c_str(), flags | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | (shared ? O_NOFOLLOW : 0), 0666);
  if (fd < 0) {
    int err = errno;
    if (shared && err == ELOOP && IsLink(posix)) return RefusedLink(posix, "followed");
    return FailedErrno(posix, err, DosErrorFromErrno(err));
  }
  int fl = fcntl(fd, F_GETFL);
  if (fl >= 0) fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
  struct stat st {};
  if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    close(fd);
    return FailedErrno(posix, EISDIR, DosAccessDenied);
  }
  // Compatibility opens take no lock, as deny-none: the door keeps KESTRA.CFG
  // open for the whole run and kestracfg must still be able to open it.
  if (share == FileShare::DenyWrite) {
    int err = TakeLock(fd, mode);
    if (err != DosOk) {
      close(fd);
      return Failed(posix, "locked by another node or program (waited one second)", err);
    }
  }
  file.Fd = fd;
  file.Path = posix;
  return DosOk;
}

int ModeFlags(FileMode mode) {
  switch (mode) {
    case FileMode::Read: return O_RDONLY;
    case FileMode::Write: return O_WRONLY;
    case FileMode::ReadWrite: return O_RDWR;
  }
  return O_RDONLY;
}

// errno of a failed transfer as the DOS run-time reports it.
int TransferError(int err, bool writing) {
  switch (err) {
    case EBADF: return writing ? DosAccessDenied : DosInvalidHandle;  // e.g. a write to a read-only handle
    case EACCES:
    case EPERM: return DosAccessDenied;
    case ENOSPC:
    case EDQUOT:
    case EFBIG: return DosWriteError;
    default: return writing ? DosWriteError : DosReadError;
  }
}

}  // namespace

// A missing last component keeps the asked spelling whether or not the path is
// for creation: the open that follows reports the missing file.
std::string HostPath(std::string_view path, bool) {
  std::string out;
  if (Resolve(path, out) == Resolved::NoDrive) return {};
  return out;
}

int FileOpen(DosFile& file, std::string_view path, FileMode mode, FileShare share, FilePlace place) {
  ClearFileFailure();
  if (file.IsOpen()) FileClose(file);
  std::string posix;
  Resolved r = Resolve(path, posix);
  if (r == Resolved::NoDrive) return FailedMissing(path, posix, r, DosFileNotFound);
  if (r != Resolved::Found) return FailedMissing(path, posix, r, MissingCode(r));
  return OpenResolved(file, posix, ModeFlags(mode), mode, share, place);
}

int FileCreate(DosFile& file, std::string_view path, FileShare share, FilePlace place) {
  ClearFileFailure();
  if (file.IsOpen()) FileClose(file);
  std::string posix;
  Resolved r = Resolve(path, posix);
  if (r == Resolved::NoDrive) return FailedMissing(path, posix, r, DosPathNotFound);
  if (r == Resolved::MissingDir) return FailedMissing(path, posix, r, DosPathNotFound);
  if (r == Resolved::MissingLast && place == FilePlace::Shared) SpellLikeTheBbs(posix);
  // Truncate only once the lock is held, so a reader on another node never
  // sees the file emptied under it.
  int err = OpenResolved(file, posix, O_RDWR | O_CREAT, FileMode::ReadWrite, share, place);
  if (err != DosOk) return err;
  if (ftruncate(file.Fd, 0) != 0) {
    err = FailedErrno(posix, errno, DosErrorFromErrno(errno));
    FileClose(file);
    return err;
  }
  return DosOk;
}

int FileOpenAppend(DosFile& file, std::string_view path) {
  ClearFileFailure();
  if (file.IsOpen()) FileClose(file);
  std::string posix;
  Resolved r = Resolve(path, posix);
  if (r == Resolved::NoDrive || r == Resolved::MissingDir) return FailedMissing(path, posix, r, DosPathNotFound);
  // Appends are single O_APPEND writes, which the kernel never interleaves.
  return OpenResolved(file, posix, O_WRONLY | O_APPEND | O_CREAT, FileMode::Write, FileShare::DenyNone);
}

int FileReadAt(DosFile& file, std::uint64_t offset, void* buffer, std::size_t count, std::size_t* got) {
  std::size_t done = 0;
  if (got) *got = 0;
  ClearFileFailure();
  if (!file.IsOpen()) return DosFileNotOpen;
  auto* p = static_cast<std::uint8_t*>(buffer);
  while (done < count) {
    ssize_t n = pread(file.Fd, p + done, count - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      if (got) *got = done;
      return FailedErrno(file.Path, errno, TransferError(errno, false));
    }
    if (n == 0) break;  // end of file
    done += static_cast<std::size_t>(n);
  }
  if (got) *got = done;
  return DosOk;
}

int FileWriteAt(DosFile& file, std::uint64_t offset, const void* buffer, std::size_t count) {
  ClearFileFailure();
  if (!file.IsOpen()) return DosFileNotOpen;
  const auto* p = static_cast<const std::uint8_t*>(buffer);
  std::size_t done = 0;
  while (done < count) {
    ssize_t n = pwrite(file.Fd, p + done, count - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return FailedErrno(file.Path, errno, TransferError(errno, true));
    }
    if (n == 0) return FailedErrno(file.Path, ENOSPC, DosWriteError);  // nothing taken: the disk is full
    done += static_cast<std::size_t>(n);
  }
  return DosOk;
}

int FileAppend(DosFile& file, const void* buffer, std::size_t count) {
  ClearFileFailure();
  if (!file.IsOpen()) return DosFileNotOpen;
  const auto* p = static_cast<const std::uint8_t*>(buffer);
  std::size_t done = 0;
  off_t start = -1;  // where the first write put the buffer's first byte
  int err = DosOk;
  while (done < count) {
    ssize_t n = write(file.Fd, p + done, count - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      err = FailedErrno(file.Path, errno, TransferError(errno, true));
      break;
    }
    if (n == 0) {
      err = FailedErrno(file.Path, ENOSPC, DosWriteError);
      break;
    }
    // Only a short first write can leave a part behind to cut off.
    if (done == 0 && static_cast<std::size_t>(n) < count) {
      off_t end = lseek(file.Fd, 0, SEEK_CUR);
      if (end >= n) start = end - n;
    }
    done += static_cast<std::size_t>(n);
  }
  // A short write that could not be completed (a full disk) is cut off
  // again: the file never ends in a part of the buffer.
  if (err != DosOk && done > 0 && start >= 0) {
    int cut;
    do cut = ftruncate(file.Fd, start);
    while (cut != 0 && errno == EINTR);
  }
  return err;
}

std::int64_t FileSize(DosFile& file) {
  if (!file.IsOpen()) return -1;
  struct stat st {};
  if (fstat(file.Fd, &st) != 0) return -1;
  return static_cast<std::int64_t>(st.st_size);
}

FileIdentity FileIdentityOf(const DosFile& file) {
  struct stat st {};
  if (!file.IsOpen() || fstat(file.Fd, &st) != 0) return {};
  return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

void FileClose(DosFile& file) {
  if (file.Fd >= 0) close(file.Fd);  // also releases the sharing lock
  file.Fd = -1;
  file.Path.clear();
}

int FileDelete(std::string_view path, FilePlace place) {
  ClearFileFailure();
  std::string posix;
  Resolved r = Resolve(path, posix);
  if (r == Resolved::NoDrive) return FailedMissing(path, posix, r, DosFileNotFound);
  if (r != Resolved::Found) return FailedMissing(path, posix, r, MissingCode(r));
  struct stat st {};
  if (lstat(posix.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return FailedErrno(posix, EISDIR, DosAccessDenied);
  // A link another program put in a shared directory stays where it is.
  if (place == FilePlace::Shared && S_ISLNK(st.st_mode)) return RefusedLink(posix, "deleted");
  if (unlink(posix.c_str()) != 0) return FailedErrno(posix, errno, DosErrorFromErrno(errno));
  return DosOk;
}

bool FileExists(std::string_view path) {
  ClearFileFailure();
  std::string posix;
  if (Resolve(path, posix) != Resolved::Found) return false;
  struct stat st {};
  return stat(posix.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

int ReadWholeFile(std::string_view path, std::string& content, FileShare share, FilePlace place) {
  content.clear();
  DosFile file;
  int err = FileOpen(file, path, FileMode::Read, share, place);
  if (err != DosOk) return err;
  // These are small text files; a device in a file's place (an endless
  // /dev/zero) is read no further than this.
  constexpr std::size_t MaxWholeFile = 1024 * 1024;
  char chunk[8192];
  std::uint64_t offset = 0;
  for (;;) {
    std::size_t got = 0;
    err = FileReadAt(file, offset, chunk, sizeof chunk, &got);
    if (err != DosOk) break;
    content.append(chunk, got);
    offset += got;
    if (got < sizeof chunk || content.size() >= MaxWholeFile) break;
  }
  FileClose(file);
  if (err != DosOk) content.clear();
  return err;
}

void SplitLines(std::string_view content, std::size_t maxLength, void (*sink)(void* ctx, std::string_view line),
                void* ctx) {
  std::size_t eof = content.find('\x1A');
  if (eof != std::string_view::npos) content = content.substr(0, eof);
  std::size_t pos = 0;
  while (pos < content.size()) {
    std::size_t end = content.find_first_of("\r\n", pos);
    std::string_view line = content.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
    if (sink) sink(ctx, line.substr(0, maxLength));
    if (end == std::string_view::npos) break;
    pos = end + 1;
    if (content[end] == '\r' && pos < content.size() && content[pos] == '\n') ++pos;
  }
}

int DosErrorFromErrno(int err) {
  struct Row {
    int Errno;
    int Dos;
  };
  static constexpr Row Table[] = {
      {0, DosOk},
      {ENOENT, DosFileNotFound},
      {ENOTDIR, DosPathNotFound},
      {ENAMETOOLONG, DosPathNotFound},
      {ELOOP, DosPathNotFound},
      {EMFILE, DosTooManyOpenFiles},
      {ENFILE, DosTooManyOpenFiles},
      {EACCES, DosAccessDenied},
      {EPERM, DosAccessDenied},
      {EROFS, DosAccessDenied},
      {EISDIR, DosAccessDenied},
      {ETXTBSY, DosAccessDenied},
      {EBUSY, DosAccessDenied},
      {EAGAIN, DosAccessDenied},
      {EEXIST, DosAccessDenied},
      {EBADF, DosInvalidHandle},
      {ENOMEM, 8},  // insufficient memory
      {EXDEV, 17},  // not the same device
      {EIO, DosReadError},
      {ENOSPC, DosWriteError},
      {EDQUOT, DosWriteError},
      {EFBIG, DosWriteError},
  };
  for (const Row& row : Table)
    if (row.Errno == err) return row.Dos;
  return DosAccessDenied;
}

std::string DoorDirectory() {
  const std::string& home = Settings().Home;
  if (!home.empty()) {
    std::string dir(home);
    if (dir.back() != '/') dir.push_back('/');
    return dir;
  }
  if (!Files.ProgramDir.empty()) return Files.ProgramDir;
  char buffer[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n > 0) {
    std::string exe(buffer, static_cast<std::size_t>(n));
    std::size_t slash = exe.rfind('/');
    if (slash != std::string::npos) return exe.substr(0, slash + 1);
  }
  return CurrentDirectory() + "/";
}

void SetProgramPath(const char* argv0) {
  Files.ProgramDir.clear();
  if (!argv0) return;
  std::string path(argv0);
  std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return;  // found on PATH: /proc/self/exe tells where
  std::string dir = path.substr(0, slash + 1);
  // Made absolute now, so a later change of directory does not move it.
  if (dir.front() != '/') {
    std::string cwd = CurrentDirectory();
    if (cwd.back() != '/') cwd.push_back('/');
    while (dir.rfind("./", 0) == 0) dir.erase(0, 2);
    dir = cwd + dir;
  }
  Files.ProgramDir = dir;
}

std::string AbsolutePosix(const std::string& posix) {
  if (!posix.empty() && posix.front() == '/') return posix;
  std::string cwd = CurrentDirectory();
  if (cwd.empty() || cwd.back() != '/') cwd.push_back('/');
  return posix == "." ? cwd : cwd + posix;
}

std::string CurrentDirectory() {
  char buffer[PATH_MAX];
  if (getcwd(buffer, sizeof buffer)) return std::string(buffer);
  return Settings().Pwd;
}

int ChangeDirectory(std::string_view path) {
  ClearFileFailure();
  std::string posix;
  Resolved r = Resolve(path, posix);
  if (r == Resolved::MissingLast)
    return Failed(posix, "no such directory (looked for any case spelling)", DosPathNotFound);
  if (r != Resolved::Found) return FailedMissing(path, posix, r, DosPathNotFound);
  if (chdir(posix.c_str()) != 0) {
    int code = DosErrorFromErrno(errno);
    FailedErrno(posix, errno, code);
    return code == DosFileNotFound ? DosPathNotFound : code;
  }
  return DosOk;
}
