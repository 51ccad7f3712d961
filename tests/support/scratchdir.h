// Directories under /tmp for a test's files. A death test's child, run afresh
// by the thread-safe style, ends with _Exit past every TearDown and
// destructor, so what it makes would stay: it lists its directories in a file
// named after the test process, which removes them with its own.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

namespace testsupport {

// The test process's number: the first to make a directory names itself, and
// the children it starts inherit the name.
inline std::string ScratchOwner() {
  const char* owner = std::getenv("KESTRA_TEST_SCRATCH_OWNER");
  if (owner == nullptr || *owner == '\0') {
    setenv("KESTRA_TEST_SCRATCH_OWNER", std::to_string(getpid()).c_str(), 1);
    owner = std::getenv("KESTRA_TEST_SCRATCH_OWNER");
  }
  return owner;
}

inline bool InScratchOwner() { return ScratchOwner() == std::to_string(getpid()); }

// Where a death test's children list the directories they made.
inline std::string LeftByChildren() { return "/tmp/kestra-test-scratch-" + ScratchOwner() + ".left"; }

// /tmp/STEM-XXXXXX.
inline std::string MakeScratchDir(const std::string& stem) {
  std::string pattern = "/tmp/" + stem + "-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) return "/tmp";
  if (!InScratchOwner()) {
    // One write with O_APPEND: children that run at once do not mix their lines.
    std::string line = pattern + "\n";
    int fd = open(LeftByChildren().c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd >= 0) {
      [[maybe_unused]] ssize_t written = write(fd, line.data(), line.size());
      close(fd);
    }
  }
  return pattern;
}

inline void RemoveTree(const std::string& dir) {
  std::error_code ec;
  // Read-only directories made by a test must not stop the clean-up.
  for (auto& entry : std::filesystem::recursive_directory_iterator(dir, ec))
    if (entry.is_directory(ec)) chmod(entry.path().c_str(), 0755);
  std::filesystem::remove_all(dir, ec);
}

// Removes dir; in the test process also what its death tests' children made.
inline void RemoveScratchDir(const std::string& dir) {
  if (dir.empty() || dir == "/tmp") return;
  RemoveTree(dir);
  if (!InScratchOwner()) return;
  const std::string list = LeftByChildren();
  {
    std::ifstream in(list);
    for (std::string left; std::getline(in, left);)
      if (left.rfind("/tmp/", 0) == 0) RemoveTree(left);
  }
  std::remove(list.c_str());
}

// A scratch directory for as long as the object lives.
class ScratchDir {
 public:
  explicit ScratchDir(const std::string& stem) : Path(MakeScratchDir(stem)) {}
  ~ScratchDir() { RemoveScratchDir(Path); }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  std::string Path;
};

}  // namespace testsupport
