// The door's real display path, measured against references in the same run:
//  1. a forked `kestra` shows a large screen file as KESTRA.ANS (stop key " ",
//     as the door shows it) to a telnet caller on loopback (telnet-fd:3),
//     next to `cat` of the same file into the same kind of socket;
//  2. the same with the sysop's console on a pty that this program drains,
//     as a ratio of the console-off rate;
//  3. the door waiting at its menu (console off, and on) next to a bare 55 ms
//     poll loop on the same kinds of descriptors: processor time per 10 s,
//     wake-ups and system calls per wake-up (perf's raw_syscalls tracepoint);
//     a second bare loop beside them gives the spread between two identical ones;
//  4. key echo: many doors waiting at the menu, one cursor key to each in turn,
//     the time until the redraw starts to arrive.
//   bench_door_display [BUILD_DIR]   (default: the directory of this program)
// Each display run shows the file by cat, by the door and by the door with the
// console, one after the other, and prints their ratios; the best rates and
// the medians of those ratios close the figures (a shared machine's speed
// changes over a bench: a run's three are made at nearly the same time).
// KESTRA_BENCH_MIB (20), KESTRA_BENCH_RUNS (3), KESTRA_BENCH_SECONDS (10),
// KESTRA_BENCH_DOORS (200) change the file size, the display runs, the idle
// time and the number of doors for the key echo.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "door_bench.h"

extern char** environ;

namespace {

using namespace doorbench;

// ANSI art as BBS screens are made: colours, cursor positions, line clears,
// text and box characters (code page 437), now and then a 0xFF (sent as
// IAC IAC) and one of the door's own colour codes.
std::string MakeScreenFile(std::size_t size) {
  static const char* const Words[] = {"The ", "quick ", "brown ", "fox ", "jumps ", "over ", "lazy ", "dogs. "};
  std::string s = std::string(StartMarker) + "\r\n";
  s.reserve(size + 64);
  unsigned n = 1;
  while (s.size() < size) {
    n = n * 1103515245u + 12345u;
    unsigned r = (n >> 16) & 0x7FFF;
    switch (r % 16) {
      case 0: s += "\x1b[" + std::to_string(30 + r % 8) + "m"; break;
      case 1: s += "\x1b[1;" + std::to_string(40 + (r >> 3) % 8) + "m"; break;
      case 2: s += "\x1b[" + std::to_string(1 + r % 23) + ";" + std::to_string(1 + (r >> 5) % 70) + "H"; break;
      case 3: s += "\r\n"; break;
      case 4: s += "\x1b[K"; break;
      case 5: s += "\x1b[0m"; break;
      case 6: s += "\xc4\xc4\xc4\xc4\xb3\xda\xbf\xc0\xd9\xdb\xdb\xb1\xb0"; break;
      case 7: s += (r & 0x100) ? "\xff" : "`F14:"; break;
      default:
        s += Words[r % 8];
        s += Words[(r >> 4) % 8];
        s += Words[(r >> 8) % 8];
        break;
    }
  }
  s.resize(size);
  s += "\x1b[0m\r\n";
  s += EndMarker;
  s += "\r\n";
  return s;
}

// The caller's side of the line, as bench_door_session's caller reads it:
// telnet decoded byte by byte (IAC IAC is a data 0xFF, commands are dropped)
// and the data kept; the display ends at the marker. The data goes into one
// buffer whose memory is touched before the first run, so that no run pays
// for fresh pages and cat and the door meet the same caller.
std::string CallerData;

struct Reception {
  double FirstAt = 0;  // the first byte of anything
  double StartAt = 0;  // the file's first line
  bool SawStart = false;
  double MarkerAt = 0;
  bool SawMarker = false;
};

Reception ReceiveUntilMarker(int fd, Clock::time_point start, double limitSeconds) {
  Reception r;
  CallerData.clear();
  static unsigned char buf[1 << 16];
  int iacState = 0;
  bool first = true;
  std::size_t searched = 0;
  const std::size_t markerLen = sizeof EndMarker - 1;
  while (Since(start) < limitSeconds) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 1000) <= 0) continue;
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) break;
    if (first) r.FirstAt = Since(start);
    first = false;
    std::string& data = CallerData;
    for (ssize_t i = 0; i < n; ++i) {
      unsigned char b = buf[i];
      if (iacState == 0) {
        if (b == 255) iacState = 1;
        else data.push_back(static_cast<char>(b));
      } else if (iacState == 1) {
        if (b == 255) {
          data.push_back(static_cast<char>(b));
          iacState = 0;
        } else if (b >= 251) {
          iacState = 2;
        } else {
          iacState = 0;
        }
      } else {
        iacState = 0;
      }
    }
    std::size_t from = searched > markerLen ? searched - markerLen : 0;
    if (!r.SawStart &&
        data.find(StartMarker, from > sizeof StartMarker ? from - sizeof StartMarker : 0) != std::string::npos) {
      r.StartAt = Since(start);
      r.SawStart = true;
    }
    searched = data.size();
    if (std::size_t at = data.find(EndMarker, from); at != std::string::npos) {
      r.MarkerAt = Since(start);
      r.SawMarker = true;
      // The menu after the file may share the last read; it is not part of the display.
      data.resize(at + markerLen);
      break;
    }
  }
  return r;
}

// ---------------------------------------------------------------- processes

struct ProcessFigures {
  std::uint64_t RunNs = 0;  // time on a processor (schedstat)
  long Switches = 0;        // voluntary context switches: wake-ups after a wait
  long PeakKiB = 0;
};

ProcessFigures Figures(pid_t pid) {
  ProcessFigures f;
  std::ifstream sched("/proc/" + std::to_string(pid) + "/schedstat");
  sched >> f.RunNs;
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("voluntary_ctxt_switches:", 0) == 0) f.Switches = std::atol(line.c_str() + 24);
    if (line.rfind("VmHWM:", 0) == 0) f.PeakKiB = std::atol(line.c_str() + 6);
  }
  return f;
}

// perf counting the system calls of pid for the given seconds, started now.
struct SyscallCount {
  std::FILE* Pipe = nullptr;
};

SyscallCount StartSyscallCount(pid_t pid, int seconds) {
  std::string cmd = "perf stat -x, -e raw_syscalls:sys_enter -p " + std::to_string(pid) + " -- sleep " +
                    std::to_string(seconds) + " 2>&1 >/dev/null";
  return SyscallCount{popen(cmd.c_str(), "r")};
}

// -1 when perf could not count.
long FinishSyscallCount(SyscallCount& c) {
  if (!c.Pipe) return -1;
  char line[512];
  long count = -1;
  while (std::fgets(line, sizeof line, c.Pipe)) {
    if (std::strstr(line, "raw_syscalls:sys_enter") && line[0] >= '0' && line[0] <= '9') count = std::atol(line);
  }
  pclose(c.Pipe);
  c.Pipe = nullptr;
  return count;
}

struct Door {
  pid_t Pid = -1;
  int Caller = -1;
};

// A door on a telnet line at fd 3, in the BBS at bbs, with the console given.
Door StartDoor(const std::string& build, const std::string& bbs, const std::string& console) {
  Door d;
  int doorSide = -1;
  if (!LoopbackPair(doorSide, d.Caller)) return d;
  DoorOptions options;
  options.Console = console;
  d.Pid = doorbench::StartDoor(build, bbs, doorSide, options);
  return d;
}

// ESC at the menu ends the door; a door that does not go is killed.
int StopDoor(Door& d) {
  int code = doorbench::StopDoor(d.Pid, d.Caller);
  close(d.Caller);
  d.Pid = -1;
  return code;
}

pid_t StartBareLoop(const std::string& build, const std::vector<int>& fds) {
  pid_t pid = fork();
  if (pid == 0) {
    std::vector<std::string> args{build + "/bare_poll_loop"};
    for (int fd : fds) {
      int flags = fcntl(fd, F_GETFD);
      fcntl(fd, F_SETFD, flags & ~FD_CLOEXEC);
      args.push_back(std::to_string(fd));
    }
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  return pid;
}

// ---------------------------------------------------------------- the sysop's pty

struct Pty {
  int Master = -1;
  std::string SlavePath;
  std::thread Drainer;
  std::atomic<bool> Stop{false};
  std::atomic<std::size_t> Drained{0};
};

bool OpenPty(Pty& p) {
  p.Master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (p.Master < 0 || grantpt(p.Master) != 0 || unlockpt(p.Master) != 0) return false;
  const char* name = ptsname(p.Master);
  if (!name) return false;
  p.SlavePath = name;
  winsize ws{};
  ws.ws_col = 80;
  ws.ws_row = 25;
  ioctl(p.Master, TIOCSWINSZ, &ws);
  p.Drainer = std::thread([&p] {
    char buf[1 << 16];
    while (!p.Stop.load()) {
      pollfd pf{p.Master, POLLIN, 0};
      if (poll(&pf, 1, 100) <= 0) continue;
      ssize_t n = read(p.Master, buf, sizeof buf);
      if (n > 0) p.Drained += static_cast<std::size_t>(n);
      else if (n < 0 && errno != EAGAIN && errno != EINTR) usleep(10000);  // no slave open right now
    }
  });
  return true;
}

void ClosePty(Pty& p) {
  p.Stop = true;
  if (p.Drainer.joinable()) p.Drainer.join();
  if (p.Master >= 0) close(p.Master);
}

// ---------------------------------------------------------------- the figures

struct DisplayRun {
  double Rate = 0;        // file bytes per second, from its first line to the marker
  double CpuSeconds = 0;  // the door's processor time up to the marker (start-up included)
  double Before = 0;      // from the door's first byte to the file's
  bool Ok = false;
  std::size_t Hash = 0;  // of what the caller received, for comparing runs
};

DisplayRun CatRun(const std::string& file, std::size_t size) {
  DisplayRun run;
  int doorSide = -1, caller = -1;
  if (!LoopbackPair(doorSide, caller)) return run;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, doorSide, 1);
  char catName[] = "cat";
  std::string path = file;
  char* args[] = {catName, path.data(), nullptr};
  auto start = Clock::now();
  pid_t pid = 0;
  if (posix_spawnp(&pid, "cat", &actions, nullptr, args, environ) == 0) {
    close(doorSide);
    Reception r = ReceiveUntilMarker(caller, start, 120);
    rusage usage{};
    wait4(pid, nullptr, 0, &usage);
    run.CpuSeconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                     static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    run.Ok = r.SawStart && r.SawMarker && r.MarkerAt > r.StartAt;
    if (run.Ok) run.Rate = static_cast<double>(size) / (r.MarkerAt - r.StartAt);
  } else {
    close(doorSide);
  }
  posix_spawn_file_actions_destroy(&actions);
  close(caller);
  return run;
}

struct IdleFigures {
  double CpuSeconds = 0;
  long Wakeups = 0;
  long Syscalls = -1;
};

void PrintIdle(const char* who, const IdleFigures& f, int seconds) {
  std::printf("  %-26s %7.4f s processor in %d s, %5ld wake-ups", who, f.CpuSeconds, seconds, f.Wakeups);
  if (f.Syscalls >= 0 && f.Wakeups > 0)
    std::printf(", %6.2f system calls per wake-up\n", static_cast<double>(f.Syscalls) / static_cast<double>(f.Wakeups));
  else std::printf(", system calls not counted (perf)\n");
}

// The door (waiting at its menu) and a bare poll loop, measured side by side;
// a second bare loop beside them shows how far two identical loops differ
// on this machine, the spread to read the door's ratio against.
void IdleSideBySide(pid_t door, pid_t bare, pid_t twin, int seconds, const char* label) {
  ProcessFigures d0 = Figures(door), b0 = Figures(bare), t0 = Figures(twin);
  SyscallCount dc = StartSyscallCount(door, seconds), bc = StartSyscallCount(bare, seconds);
  sleep(static_cast<unsigned>(seconds));
  long dSys = FinishSyscallCount(dc), bSys = FinishSyscallCount(bc);
  ProcessFigures d1 = Figures(door), b1 = Figures(bare), t1 = Figures(twin);
  double twinSeconds = static_cast<double>(t1.RunNs - t0.RunNs) / 1e9;
  IdleFigures df{static_cast<double>(d1.RunNs - d0.RunNs) / 1e9, d1.Switches - d0.Switches, dSys};
  IdleFigures bf{static_cast<double>(b1.RunNs - b0.RunNs) / 1e9, b1.Switches - b0.Switches, bSys};
  std::printf("idle at the menu, %s:\n", label);
  PrintIdle("door:", df, seconds);
  PrintIdle("bare 55 ms poll loop:", bf, seconds);
  std::printf("  ratio door / bare: processor %.2f", bf.CpuSeconds > 0 ? df.CpuSeconds / bf.CpuSeconds : 0.0);
  if (df.Syscalls >= 0 && bf.Syscalls > 0 && df.Wakeups > 0 && bf.Wakeups > 0)
    std::printf(", system calls per wake-up %.2f",
                (static_cast<double>(df.Syscalls) / static_cast<double>(df.Wakeups)) /
                    (static_cast<double>(bf.Syscalls) / static_cast<double>(bf.Wakeups)));
  std::printf("\n  ratio of a second bare loop to the first: processor %.2f\n",
              bf.CpuSeconds > 0 ? twinSeconds / bf.CpuSeconds : 0.0);
}

// One display of the big file by a fresh door; optionally the idle figures
// once the menu is there. Returns the rate.
DisplayRun DoorRun(const std::string& build, const std::string& bbs, std::size_t size, Pty* pty, int idleSeconds,
                   long* peakKiB) {
  DisplayRun run;
  Door d = StartDoor(build, bbs, pty ? pty->SlavePath : "none");
  if (d.Pid <= 0) return run;
  Reception r = ReceiveUntilMarker(d.Caller, Clock::now(), 600);
  run.CpuSeconds = static_cast<double>(Figures(d.Pid).RunNs) / 1e9;
  run.Ok = r.SawStart && r.SawMarker && r.MarkerAt > r.StartAt;
  if (run.Ok) run.Rate = static_cast<double>(size) / (r.MarkerAt - r.StartAt);
  run.Before = r.StartAt - r.FirstAt;
  run.Hash = std::hash<std::string>{}(CallerData);
  ReadQuiet(d.Caller, 400);  // the menu
  if (peakKiB) *peakKiB = Figures(d.Pid).PeakKiB;
  if (run.Ok && idleSeconds > 0) {
    int bareDoorSide = -1, bareCaller = -1;
    LoopbackPair(bareDoorSide, bareCaller);
    std::vector<int> fds{bareDoorSide};
    int bareConsole = -1;
    if (pty) {
      bareConsole = open(pty->SlavePath.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
      fds.push_back(bareConsole);
    }
    pid_t bare = StartBareLoop(build, fds), twin = StartBareLoop(build, fds);
    usleep(200000);
    IdleSideBySide(d.Pid, bare, twin, idleSeconds, pty ? "console on a pty" : "console off");
    for (pid_t loop : {bare, twin}) {
      kill(loop, SIGKILL);
      waitpid(loop, nullptr, 0);
    }
    close(bareDoorSide);
    close(bareCaller);
    if (bareConsole >= 0) close(bareConsole);
  }
  int code = StopDoor(d);
  if (code != 0) std::printf("(door exit code %d)\n", code);
  return run;
}

void KeyEcho(const std::string& build, const std::string& root, int doors) {
  std::vector<Door> all;
  for (int i = 0; i < doors; ++i) {
    std::string bbs = root + "/echo" + std::to_string(i);
    if (!MakeBbs(build, bbs, "--ansi")) {
      std::printf("key echo: cannot make BBS %d\n", i);
      break;
    }
    all.push_back(StartDoor(build, bbs, "none"));
  }
  // Every door shows its menu first: read all of them until all are quiet.
  for (auto quietSince = Clock::now(); Since(quietSince) < 0.3;) {
    std::vector<pollfd> fds;
    for (Door& d : all) fds.push_back(pollfd{d.Caller, POLLIN, 0});
    if (poll(fds.data(), fds.size(), 100) <= 0) continue;
    quietSince = Clock::now();
    static char menu[1 << 16];
    for (pollfd& p : fds)
      if (p.revents && read(p.fd, menu, sizeof menu) <= 0) p.fd = -1;
  }
  std::vector<double> latencies;
  const int rounds = 10;
  static char buf[1 << 16];
  for (int round = 0; round < rounds; ++round) {
    const char* key = round % 2 == 0 ? "\x1b[B" : "\x1b[A";
    for (Door& d : all) {
      // What is left of the last redraw.
      for (;;) {
        pollfd p{d.Caller, POLLIN, 0};
        if (poll(&p, 1, 0) <= 0 || read(d.Caller, buf, sizeof buf) <= 0) break;
      }
      auto start = Clock::now();
      if (write(d.Caller, key, 3) != 3) continue;
      pollfd p{d.Caller, POLLIN, 0};
      if (poll(&p, 1, 2000) <= 0) continue;
      latencies.push_back(Since(start) * 1000.0);
    }
  }
  std::sort(latencies.begin(), latencies.end());
  if (!latencies.empty()) {
    auto at = [&](double q) {
      return latencies[static_cast<std::size_t>(q * static_cast<double>(latencies.size() - 1))];
    };
    std::printf("key echo, %zu doors waiting at the menu, %zu keys: p50 %.3f ms, p99 %.3f ms, max %.3f ms\n",
                all.size(), latencies.size(), at(0.50), at(0.99), latencies.back());
  }
  // ESC to every door at once, then each is waited for.
  for (Door& d : all)
    if (write(d.Caller, "\x1b", 1) != 1) {}
  for (Door& d : all) StopDoor(d);
}

}  // namespace

int main(int argc, char** argv) {
  signal(SIGPIPE, SIG_IGN);
  std::string build = argc > 1 ? argv[1] : std::string(argv[0]).substr(0, std::string(argv[0]).rfind('/'));
  // The doors run in their BBS directories.
  if (char* full = realpath(build.c_str(), nullptr)) {
    build = full;
    std::free(full);
  }
  const std::size_t size = static_cast<std::size_t>(EnvInt("KESTRA_BENCH_MIB", 20)) << 20;
  const int runs = EnvInt("KESTRA_BENCH_RUNS", 3);
  const int idleSeconds = EnvInt("KESTRA_BENCH_SECONDS", 10);
  const int doors = EnvInt("KESTRA_BENCH_DOORS", 200);

  char tmpl[] = "/tmp/kestra-bench-display.XXXXXX";
  if (!mkdtemp(tmpl)) return 1;
  std::string root = tmpl;
  std::string bbs = root + "/bbs";
  if (!MakeBbs(build, bbs, "--ansi")) {
    std::fprintf(stderr, "cannot make the demo BBS with %s/kestrabbs\n", build.c_str());
    return 1;
  }
  std::string screen = MakeScreenFile(size);
  CallerData.resize(screen.size() + (8u << 20));
  CallerData.clear();
  std::string file = bbs + "/door/KESTRA.ANS";
  if (!WriteFile(file, screen)) return 1;
  std::printf("screen file: %zu bytes as KESTRA.ANS, stop key \" \", telnet-fd:3 on loopback; best of %d runs\n",
              screen.size(), runs);

  DisplayRun cat, off, on;
  long peakKiB = 0;
  // Every display must reach the caller as the same bytes.
  std::size_t firstHash = 0;
  bool same = true;
  auto keep = [&](DisplayRun& best, DisplayRun& run) {
    if (firstHash == 0) {
      firstHash = run.Hash;
      if (const char* save = std::getenv("KESTRA_BENCH_SAVE")) WriteFile(save, CallerData);
    }
    same = same && run.Hash == firstHash;
    if (run.Rate > best.Rate) best = run;
  };
  // Each run shows cat, the door and the door with the console side by side,
  // so that a machine whose speed changes over the bench still compares
  // runs made at the same time: the ratios of each run are printed, and
  // their medians beside the best rates.
  Pty pty;
  const bool havePty = OpenPty(pty);
  if (!havePty) std::printf("no pty for the console\n");
  std::vector<double> toCat, toOff;
  for (int i = 0; i < runs; ++i) {
    DisplayRun c = CatRun(file, screen.size());
    if (c.Rate > cat.Rate) cat = c;
    DisplayRun d = DoorRun(build, bbs, screen.size(), nullptr, i == 0 ? idleSeconds : 0, i == 0 ? &peakKiB : nullptr);
    keep(off, d);
    char line[200];
    int n =
        std::snprintf(line, sizeof line, "run %d: cat %.1f MB/s, door %.1f MB/s (%.0f ms of set-up before the file)",
                      i + 1, c.Rate / 1e6, d.Rate / 1e6, d.Before * 1000);
    if (c.Rate > 0) toCat.push_back(d.Rate / c.Rate);
    if (havePty) {
      DisplayRun e = DoorRun(build, bbs, screen.size(), &pty, i == 0 ? idleSeconds : 0, nullptr);
      keep(on, e);
      std::snprintf(line + n, sizeof line - static_cast<std::size_t>(n), ", console on %.1f MB/s", e.Rate / 1e6);
      if (d.Rate > 0) toOff.push_back(e.Rate / d.Rate);
    }
    std::printf("%s\n", line);
  }
  ClosePty(pty);

  std::printf("cat into the socket:          %8.1f MB/s\n", cat.Rate / 1e6);
  std::printf("door, console off:            %8.1f MB/s  ratio to cat %.3f%s\n", off.Rate / 1e6,
              cat.Rate > 0 ? off.Rate / cat.Rate : 0.0, off.Ok ? "" : " (display NOT seen)");
  std::printf("door, console on a pty:       %8.1f MB/s  ratio to console off %.3f%s\n", on.Rate / 1e6,
              off.Rate > 0 ? on.Rate / off.Rate : 0.0, on.Ok ? "" : " (display NOT seen)");
  std::printf("run by run, median: door to cat %.3f, console on to off %.3f\n", SpreadOf(toCat).Median,
              SpreadOf(toOff).Median);
  std::printf(
      "door's processor time for the display (start-up included): console off %.3f s, on %.3f s;"
      " cat's %.3f s\n",
      off.CpuSeconds, on.CpuSeconds, cat.CpuSeconds);
  std::printf("peak memory of the door after the display: %ld kB\n", peakKiB);
  std::printf("the caller received the same bytes in every display: %s\n", same ? "yes" : "NO");

  KeyEcho(build, root, doors);

  std::string cleanup = "rm -rf " + root;
  return std::system(cleanup.c_str()) == 0 ? 0 : 1;
}
