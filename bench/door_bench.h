// What the benchmarks of a forked door share: a demo BBS, a door started on a
// connected socket at fd 3, the caller's side of its telnet line (decoded a
// byte at a time, as a simple client does, or a 64 KiB read at a time, as a
// fast one does), the test screens, and the end of a door.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace doorbench {

using Clock = std::chrono::steady_clock;

inline double Since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

inline int EnvInt(const char* name, int fallback) {
  const char* s = std::getenv(name);
  int v = s ? std::atoi(s) : 0;
  return v > 0 ? v : fallback;
}

inline bool WriteFile(const std::string& path, const std::string& data) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = std::fwrite(data.data(), 1, data.size(), f) == data.size();
  return std::fclose(f) == 0 && ok;
}

// The middle of a sorted copy, and the smallest and largest: a noisy
// machine's figures are read as a median and a range.
struct Spread {
  double Median = 0, Low = 0, High = 0;
};
inline Spread SpreadOf(std::vector<double> v) {
  Spread s;
  if (v.empty()) return s;
  std::sort(v.begin(), v.end());
  s.Median = v[v.size() / 2];
  s.Low = v.front();
  s.High = v.back();
  return s;
}

// A connected loopback pair: (door's side, caller's side).
inline bool LoopbackPair(int& door, int& caller) {
  int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      listen(listener, 1) != 0 || getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    if (listener >= 0) close(listener);
    return false;
  }
  caller = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (connect(caller, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(listener);
    return false;
  }
  door = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  close(listener);
  return door >= 0;
}

// Makes a demo BBS at dir whose caller's terminal is "--ansi" or "--avatar".
inline bool MakeBbs(const std::string& build, const std::string& dir, const char* terminal) {
  std::string make = build + "/kestrabbs " + dir + " --remote " + terminal + " --door-files " + KESTRA_BENCH_SOURCE +
                     "/data >/dev/null";
  return std::system(make.c_str()) == 0;
}

struct DoorOptions {
  std::string Line = "telnet-fd:3";
  std::string Console = "none";
  std::string Charset;  // KESTRA_LINE_CHARSET, unset when empty
  std::string Preload;  // LD_PRELOAD, with FAKETIME beside it
  std::string Faketime;
};

// A door in the BBS at bbs on the connected socket doorSide (as fd 3), which
// is closed here.
inline pid_t StartDoor(const std::string& build, const std::string& bbs, int doorSide, const DoorOptions& o) {
  pid_t pid = fork();
  if (pid == 0) {
    if (dup2(doorSide, 3) != 3 || chdir(bbs.c_str()) != 0) _exit(127);
    setenv("RA", bbs.c_str(), 1);
    setenv("KESTRA_DRIVE_C", bbs.c_str(), 1);
    setenv("KESTRA_HOME", (bbs + "/door").c_str(), 1);
    setenv("KESTRA_LINE", o.Line.c_str(), 1);
    setenv("KESTRA_CONSOLE", o.Console.c_str(), 1);
    if (!o.Charset.empty()) setenv("KESTRA_LINE_CHARSET", o.Charset.c_str(), 1);
    else unsetenv("KESTRA_LINE_CHARSET");
    if (!o.Preload.empty()) {
      setenv("LD_PRELOAD", o.Preload.c_str(), 1);
      setenv("FAKETIME", o.Faketime.c_str(), 1);
      setenv("FAKETIME_DONT_FAKE_MONOTONIC", "1", 1);
    }
    setenv("TERM", "xterm-256color", 1);
    int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    dup2(null, 2);
    std::string prog = build + "/kestra";
    execl(prog.c_str(), prog.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(doorSide);
  return pid;
}

// The caller's side of a telnet line: data bytes are kept (IAC IAC is a data
// 0xFF), commands are dropped, and the door's offers are answered as a
// client answers them (it agrees to ECHO, SGA and BINARY, refuses the rest),
// so that a door that negotiates need not wait out its bound.
class TelnetCaller {
 public:
  // A byte at a time, as a simple client decodes.
  void FeedBytewise(const unsigned char* p, std::size_t n, std::string& data) {
    for (std::size_t i = 0; i < n; ++i) {
      if (State == 0 && p[i] != 255) data.push_back(static_cast<char>(p[i]));
      else Command(p[i], data);
    }
  }
  // Runs of data between commands at once, as a fast client copies them.
  void FeedRuns(const unsigned char* p, std::size_t n, std::string& data) {
    std::size_t i = 0;
    while (i < n) {
      if (State == 0) {
        const void* iac = std::memchr(p + i, 255, n - i);
        std::size_t end = iac ? static_cast<std::size_t>(static_cast<const unsigned char*>(iac) - p) : n;
        data.append(reinterpret_cast<const char*>(p + i), end - i);
        i = end;
        if (i == n) break;
      }
      Command(p[i++], data);
    }
  }
  // The answers collected since the last call, to go out in one write.
  std::string TakeReplies() { return std::exchange(Replies, {}); }

 private:
  void Command(unsigned char b, std::string& data) {
    if (State == 0) {
      State = 1;  // b is an IAC
    } else if (State == 1) {
      if (b == 255) {
        data.push_back(static_cast<char>(b));
        State = 0;
      } else if (b >= 251) {
        Verb = b;
        State = 2;
      } else {
        State = 0;
      }
    } else {
      bool agreed = b == 0 || b == 1 || b == 3;  // BINARY, ECHO, SGA
      unsigned char answer = 0;
      if (Verb == 251) answer = agreed ? 253 : 254;       // WILL -> DO / DONT
      else if (Verb == 253) answer = agreed ? 251 : 252;  // DO -> WILL / WONT
      if (answer != 0) Replies += {static_cast<char>(255), static_cast<char>(answer), static_cast<char>(b)};
      State = 0;
    }
  }
  int State = 0;
  unsigned char Verb = 0;
  std::string Replies;
};

inline bool SendReplies(int fd, TelnetCaller& caller) {
  std::string r = caller.TakeReplies();
  return r.empty() || write(fd, r.data(), r.size()) == static_cast<ssize_t>(r.size());
}

// Reads (and answers) until quietMs pass without data; the data goes to data.
inline void ReadQuiet(int fd, int quietMs, TelnetCaller& caller, std::string& data) {
  static unsigned char buf[1 << 16];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, quietMs) <= 0) return;
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) return;
    caller.FeedRuns(buf, static_cast<std::size_t>(n), data);
    if (!SendReplies(fd, caller)) return;
  }
}

inline void ReadQuiet(int fd, int quietMs) {
  TelnetCaller caller;
  std::string data;
  ReadQuiet(fd, quietMs, caller, data);
}

// ESC at the menu ends the door; a door that does not go is killed. Returns
// its exit code, -1 when it had to be killed.
inline int StopDoor(pid_t pid, int caller) {
  if (pid <= 0) return -1;
  if (write(caller, "\x1b", 1) != 1) {}
  int status = 0;
  for (int i = 0; i < 100; ++i) {
    ReadQuiet(caller, 20);
    if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
  return -1;
}

// ---------------------------------------------------------------- screens

// A display is timed from its file's first line to its last, so that what
// the door sends and waits for around it is not counted.
constexpr char StartMarker[] = "START-OF-THE-BENCH-DISPLAY";
constexpr char EndMarker[] = "END-OF-THE-BENCH-DISPLAY";

// The body, cut at size, between the markers. Blanks close a sequence or
// code the cut left open (they end it or fill its arguments), then reset
// sets the colours back.
inline std::string Framed(std::string body, std::size_t size, const char* reset) {
  body.resize(size);
  return std::string(StartMarker) + "\r\n" + body + "        " + reset + "\r\n" + EndMarker + "\r\n";
}

struct Random {
  unsigned N = 1;
  unsigned Next() {
    N = N * 1103515245u + 12345u;
    return (N >> 16) & 0x7FFF;
  }
};

inline const char* Word(unsigned r) {
  static const char* const Words[] = {"The ", "quick ", "brown ", "fox ", "jumps ", "over ", "lazy ", "dogs. "};
  return Words[r % 8];
}

// ANSI art as BBS screens are made: colours, cursor positions, line clears,
// text and box characters (code page 437), now and then a 0xFF (sent as
// IAC IAC) and one of the door's own colour codes.
inline std::string MixedAnsiArt(std::size_t size) {
  std::string s;
  s.reserve(size + 64);
  Random random;
  while (s.size() < size) {
    unsigned r = random.Next();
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
        s += Word(r);
        s += Word(r >> 4);
        s += Word(r >> 8);
        break;
    }
  }
  return Framed(std::move(s), size, "\x1b[0m");
}

// Text as a BBS's own screens carry it: backquote colour and cursor codes
// between words, and the caller's and the system's facts by Ctrl-F and
// Ctrl-K (names, numbers, dates, the time of day, a Ctrl-K colour).
inline std::string CodesAndMacros(std::size_t size) {
  static const char* const Codes[] = {"`A14:", "`A31:", "`F12:",     "`B1:",    "`H:",      "`L:",      "`E:",
                                      "`X10:", "`X-3:", "`Y+1:",     "`Y-1:",   "`G+2,+0:", "`F7:`B0:", "``",
                                      "`A7:",  "`F15:", "`D196,12:", "`G1,+1:", "`A112:"};
  // Lead byte (Ctrl-F 6, Ctrl-K 11) and macro character.
  static const char Macros[][2] = {{6, 'A'},  {6, 'W'},  {6, 'L'},  {6, 'O'},  {6, 'P'},  {6, 'F'},  {6, 'X'}, {6, 'B'},
                                   {11, 'I'}, {11, 'J'}, {11, 'O'}, {11, 'W'}, {11, 'G'}, {11, 'M'}, {11, 'R'}};
  std::string s;
  s.reserve(size + 64);
  Random random;
  while (s.size() < size) {
    unsigned r = random.Next();
    switch (r % 8) {
      case 0:
      case 1: s += Codes[(r >> 3) % (sizeof Codes / sizeof Codes[0])]; break;
      case 2: s.append(Macros[(r >> 3) % (sizeof Macros / sizeof Macros[0])], 2); break;
      case 3:
        if ((r >> 3) % 8 == 0) s += "\x0b[1E";
        else s += "\r\n";
        break;
      default:
        s += Word(r);
        s += Word(r >> 4);
        break;
    }
  }
  return Framed(std::move(s), size, ":`A7:");
}

// AVATAR art for an AVATAR caller: attributes, repeated characters, cursor
// positions and moves, line clears, text and block characters.
inline std::string AvatarArt(std::size_t size) {
  std::string s;
  s.reserve(size + 64);
  Random random;
  while (s.size() < size) {
    unsigned r = random.Next();
    switch (r % 12) {
      case 0:
      case 1: s += {'\x16', '\x01', static_cast<char>(1 + (r >> 4) % 127)}; break;
      case 2:
        s += {'\x19', static_cast<char>("\xc4\xdb\xb1\xcd"[(r >> 4) % 4]), static_cast<char>(3 + (r >> 6) % 40)};
        break;
      case 3: s += {'\x16', '\x08', static_cast<char>(1 + (r >> 4) % 23), static_cast<char>(1 + (r >> 9) % 70)}; break;
      case 4: s += {'\x16', static_cast<char>(3 + (r >> 4) % 4)}; break;
      case 5: s += "\x16\x07"; break;
      case 6: s += "\r\n"; break;
      case 7: s += "\xda\xc4\xc4\xbf\xb3\xdb\xdb\xb0"; break;
      default:
        s += Word(r);
        s += Word(r >> 4);
        break;
    }
  }
  return Framed(std::move(s), size, "\x16\x01\x07");
}

// Dense ANSI art: a colour change every few glyphs, block characters,
// forward moves and line ends, as drawn art is saved.
inline std::string DenseAnsiArt(std::size_t size) {
  static const char Blocks[] = "\xdb\xdc\xdf\xb0\xb1\xb2\xdd\xde";
  std::string s;
  s.reserve(size + 64);
  Random random;
  int column = 0;
  while (s.size() < size) {
    unsigned r = random.Next();
    switch (r % 8) {
      case 0: s += "\x1b[" + std::to_string(30 + (r >> 3) % 8) + "m"; break;
      case 1: s += "\x1b[1;" + std::to_string(30 + (r >> 3) % 8) + "m"; break;
      case 2: s += "\x1b[0;" + std::to_string(30 + (r >> 3) % 8) + ";" + std::to_string(40 + (r >> 6) % 8) + "m"; break;
      case 3: s += "\x1b[" + std::to_string(40 + (r >> 3) % 8) + "m"; break;
      case 4:
        s += "\x1b[" + std::to_string(1 + (r >> 3) % 6) + "C";
        column += 1 + static_cast<int>((r >> 3) % 6);
        break;
      default: {
        int glyphs = 1 + static_cast<int>((r >> 6) % 6);
        for (int g = 0; g < glyphs; ++g) s += Blocks[(r >> (3 + g)) % 8];
        column += glyphs;
        break;
      }
    }
    if (column >= 79) {
      s += "\r\n";
      column = 0;
    }
  }
  return Framed(std::move(s), size, "\x1b[0m");
}

}  // namespace doorbench
