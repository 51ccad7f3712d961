// The node lock and the console lock, each on a descriptor of its own.
#include "runtime/host/locks.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "runtime/host/diagnostics.h"
#include "runtime/host/files.h"

namespace {

constexpr char LockFileName[] = "KESTRA.LCK";

struct LocksState {
  DosFile Node;  // the lock file, locked
  std::string NodePath;
  int Terminal = -1;  // the terminal's device node, locked
};
LocksState Locks;

// The device node of a terminal device number: a pseudo-terminal in /dev/pts,
// else a node in /dev (a virtual console, a serial port). Links are passed over.
std::string DeviceNode(dev_t device) {
  for (const char* dir : {"/dev/pts/", "/dev/"}) {
    DIR* d = opendir(dir);
    if (!d) continue;
    std::string found;
    while (dirent* e = readdir(d)) {
      if (e->d_name[0] == '.') continue;
      std::string path = std::string(dir) + e->d_name;
      struct stat st {};
      if (lstat(path.c_str(), &st) == 0 && S_ISCHR(st.st_mode) && st.st_rdev == device) {
        found = path;
        break;
      }
    }
    closedir(d);
    if (!found.empty()) return found;
  }
  return {};
}

}  // namespace

LockTaken NodeLockTake(std::string_view exitInfoPath) {
  NodeLockRelease();
  std::size_t cut = exitInfoPath.find_last_of("\\/:");
  std::string path(exitInfoPath.substr(0, cut == std::string_view::npos ? 0 : cut + 1));
  path += LockFileName;
  std::string posix = HostPath(path, true);
  Locks.NodePath = posix.empty() ? path : AbsolutePosix(posix);
  // Opened as it is, made only when missing: a door that finds the node
  // busy changes nothing, not even the lock file's time.
  DosFile file;
  int err = FileOpen(file, path, FileMode::ReadWrite, FileShare::DenyNone, FilePlace::Shared);
  if (err == DosFileNotFound) err = FileCreate(file, path, FileShare::DenyNone, FilePlace::Shared);
  if (err != DosOk) return LockTaken::Unavailable;
  Locks.NodePath = AbsolutePosix(file.Path);
  struct flock fl {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  int rc;
  do rc = fcntl(file.Fd, F_OFD_SETLK, &fl);
  while (rc != 0 && errno == EINTR);
  if (rc == 0) {
    Locks.Node = file;
    return LockTaken::Yes;
  }
  int why = errno;
  FileClose(file);
  if (why == EAGAIN || why == EACCES) return LockTaken::Busy;
  SetFileFailure(Locks.NodePath + ": cannot be locked (" + std::strerror(why) + ")");
  return LockTaken::Unavailable;
}

const std::string& NodeLockPath() { return Locks.NodePath; }

void NodeLockRelease() { FileClose(Locks.Node); }

LockTaken TerminalLockTake(int fd, std::string& device) {
  TerminalLockRelease();
  device.clear();
  struct stat st {};
  if (fd < 0 || !isatty(fd) || fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode)) return LockTaken::Unavailable;
  dev_t real = st.st_rdev;
#ifdef TIOCGDEV
  unsigned int number = 0;
  if (ioctl(fd, TIOCGDEV, &number) == 0) real = static_cast<dev_t>(number);
#endif
  device = DeviceNode(real);
  int lock = -1;
  if (real == st.st_rdev) {
    // The descriptor is on the device node itself.
    lock = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    if (device.empty()) device = "the sysop's terminal";
  } else if (!device.empty()) {
    lock = open(device.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    struct stat node {};
    if (lock >= 0 && (fstat(lock, &node) != 0 || node.st_rdev != real)) {
      close(lock);
      lock = -1;
    }
  }
  if (lock < 0) return LockTaken::Unavailable;
  int rc;
  do rc = flock(lock, LOCK_EX | LOCK_NB);
  while (rc != 0 && errno == EINTR);
  if (rc == 0) {
    Locks.Terminal = lock;
    return LockTaken::Yes;
  }
  int why = errno;
  close(lock);
  return why == EWOULDBLOCK ? LockTaken::Busy : LockTaken::Unavailable;
}

void TerminalLockRelease() {
  if (Locks.Terminal < 0) return;
  // A duplicate of the console's own descriptor shares its lock: unlocked
  // here, not only when the last of the two is closed.
  flock(Locks.Terminal, LOCK_UN);
  close(Locks.Terminal);
  Locks.Terminal = -1;
}

void LocksReset() {
  NodeLockRelease();
  TerminalLockRelease();
  Locks = LocksState{};
}
