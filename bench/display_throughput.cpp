// Throughput of a display file: 1 MiB of coloured text shown through
// ShowFile without pauses to a caller on a loopback TCP connection, next to
// `cat` of the same file into the same socket. Prints bytes per second.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "door/runtime_start.h"
#include "runtime/host/exit.h"
#include "runtime/host/screen.h"
#include "runtime/host/settings.h"
#include "runtime/session/exitinfo.h"
#include "runtime/supervision/watch.h"
#include "runtime/terminal/display.h"
#include "runtime/terminal/fossil.h"
#include "runtime/terminal/keys.h"
#include "runtime/terminal/output.h"
#include "runtime/terminal/termstate.h"

// Shows the same generated file twice over one loopback connection, first through ShowFile inside
// this process and then through a spawned cat whose standard output is the door's end. A reader
// thread drains the caller's end and adds to one shared byte count, which the main thread samples
// around each pass. The runtime is set up before the first timing starts, and shutting the socket
// down at the end releases the reader.
extern char** environ;

namespace {

constexpr std::size_t FileSize = 1 << 20;

bool NoKey() { return false; }
std::uint8_t NoRead() { return 0; }
const LocalKeyProcs NoKeyboard{NoKey, NoRead};

// Written by the reader thread and polled by the main thread, hence atomic. It is never reset, so
// the second pass counts from a saved starting value.
std::atomic<std::size_t> Received{0};

// Lines of text in changing colours, some with the door's own colour codes.
std::string MakeDisplay() {
  std::string s;
  // The loop tests the size only between lines, so the last line can run past FileSize; the slack
  // lets that happen without a reallocation.
  s.reserve(FileSize + 256);
  for (int i = 0; s.size() < FileSize; ++i) {
    s += "\x1b[" + std::to_string(31 + i % 7) + "m";
    s += "Line " + std::to_string(i) + " of the throughput display, ";
    s += (i % 4 == 0) ? "`F14:with a code`A7: " : "plain text here ";
    s += "and box \xc4\xc4\xc4\xb3\xda\xbf characters.\r\n";
  }
  // Cuts the overshoot to exactly FileSize, even in the middle of a line.
  s.resize(FileSize);
  return s;
}

// A connected loopback pair: (door side, caller side).
bool LoopbackPair(int& door, int& caller) {
  int listener = socket(AF_INET, SOCK_STREAM, 0);
  // The zeroed port lets the system choose a free one; getsockname then writes it into addr for
  // connect to use.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      listen(listener, 1) != 0 || getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
    return false;
  caller = socket(AF_INET, SOCK_STREAM, 0);
  // One thread can do both ends, because the listen backlog completes the connection before accept
  // is called.
  if (connect(caller, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return false;
  door = accept(listener, nullptr, nullptr);
  close(listener);
  return door >= 0;
}

void WaitReceived(std::size_t total) {
  while (Received.load() < total) std::this_thread::sleep_for(std::chrono::microseconds(200));
}

double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

}  // namespace

int main(int argc, char** argv) {
  char pattern[] = "/tmp/kestra-bench-XXXXXX";
  if (mkdtemp(pattern) == nullptr) return 1;
  std::string path = std::string(pattern) + "/THROUGH.ANS";
  std::string display = MakeDisplay();
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr || std::fwrite(display.data(), 1, display.size(), f) != display.size()) return 1;
  std::fclose(f);

  int door = -1, caller = -1;
  if (!LoopbackPair(door, caller)) {
    std::fprintf(stderr, "no loopback connection\n");
    return 1;
  }
  // Reading must go on during both passes, or the socket buffers would fill and block the sender.
  std::thread reader([caller] {
    char buffer[65536];
    for (;;) {
      ssize_t n = read(caller, buffer, sizeof buffer);
      if (n <= 0) return;
      Received += static_cast<std::size_t>(n);
    }
  });

  setenv("KESTRA_CONSOLE", "none", 1);
  setenv("KESTRA_LINE", ("fd:" + std::to_string(door)).c_str(), 1);
  ReloadHostSettings();
  HostInit(argc, argv);
  InstallRuntimeSlots();
  InstallLocalKeySource(&NoKeyboard);
  SetCommPort(0);
  FossilOpen();
  DoorActive = true;
  AnsiMode = true;
  TimeFrozen = true;
  ExitInfo.TimeRemaining = 1000;
  ExitInfo.StatusLinePage = 10;
  ExitInfo.User.ScreenLength = 24;
  ScreenSetWindow(1, 1, 80, 25);
  CurrentAttr = RemoteAttr = 7;
  InstallDoorOutput();

  auto start = std::chrono::steady_clock::now();
  std::uint8_t result = ShowFile(CountedString(path), CountedString(), 0);
  WaitOutputDrained();
  // Taken before the sleep below, so those 300 ms do not lower the door's rate.
  double doorSeconds = Seconds(start);
  // Drained means out of the door's socket; give the reader time to count.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  std::size_t doorBytes = Received.load();

  // The same file through cat into the same socket.
  std::size_t before = Received.load();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Applies only in the child, so this program's own standard output stays where it was.
  posix_spawn_file_actions_adddup2(&actions, door, 1);
  char catName[] = "cat";
  char* catArgs[] = {catName, path.data(), nullptr};
  start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  int status = 0;
  if (posix_spawnp(&pid, "cat", &actions, nullptr, catArgs, environ) == 0) waitpid(pid, &status, 0);
  // When cat exits, its last bytes may still be in socket buffers, so its time runs until the
  // reader has counted them.
  WaitReceived(before + display.size());
  double catSeconds = Seconds(start);
  posix_spawn_file_actions_destroy(&actions);

  std::printf("display file: %zu bytes in the file, result %u\n", display.size(), result);
  std::printf("ShowFile:  %10zu bytes sent in %.3f s = %12.0f bytes/s\n", doorBytes, doorSeconds,
              doorBytes / doorSeconds);
  std::printf("cat:       %10zu bytes sent in %.3f s = %12.0f bytes/s\n", display.size(), catSeconds,
              display.size() / catSeconds);
  std::printf("ratio ShowFile / cat: %.3f\n", (doorBytes / doorSeconds) / (display.size() / catSeconds));

  // Makes the reader's blocked read return 0; without it the join would wait forever.
  shutdown(door, SHUT_RDWR);
  reader.join();
  close(caller);
  std::remove(path.c_str());
  rmdir(pattern);
  RestoreConsoleStreams();
  // _exit does not flush stdio, so buffered figures would be lost without this.
  std::fflush(stdout);
  _exit(0);
}
