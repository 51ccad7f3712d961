// A caller's session against the real door on a loopback telnet line: time
// and bytes from connection to the full menu, bytes per cursor-down redraw,
// processor time while the menu waits 10 s, and the door's peak memory.
//   bench_door_session [BUILD_DIR]   (default: the directory of this program)
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;

int FreePort() {
  int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t n = sizeof a;
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &n);
  close(s);
  return ntohs(a.sin_port);
}

int Connect(int port) {
  for (int i = 0; i < 400; ++i) {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return s;
    close(s);
    usleep(25000);
  }
  return -1;
}

// Reads until `quiet` ms pass without data; drops telnet commands and answers
// the door's offers as a telnet client does (it agrees to ECHO, SGA and BINARY
// and refuses the rest), so the door need not wait out its negotiation.
// Returns data bytes.
std::string ReadQuiet(int s, int quietMs) {
  std::string data;
  unsigned char buf[65536];
  int iacState = 0;
  unsigned char command = 0;
  for (;;) {
    pollfd p{s, POLLIN, 0};
    if (poll(&p, 1, quietMs) <= 0) break;
    ssize_t n = read(s, buf, sizeof buf);
    if (n <= 0) break;
    std::string replies;  // the answers to one read go out together, as a client sends them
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
          command = b;
          iacState = 2;
        } else iacState = 0;
      } else {
        bool agreed = b == 0 || b == 1 || b == 3;  // BINARY, ECHO, SGA
        unsigned char answer = 0;
        if (command == 251) answer = agreed ? 253 : 254;       // WILL -> DO / DONT
        else if (command == 253) answer = agreed ? 251 : 252;  // DO -> WILL / WONT
        if (answer != 0) replies += {static_cast<char>(255), static_cast<char>(answer), static_cast<char>(b)};
        iacState = 0;
      }
    }
    if (!replies.empty() && write(s, replies.data(), replies.size()) != static_cast<ssize_t>(replies.size())) break;
  }
  return data;
}

long CpuTicks(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  std::string all((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  std::size_t close = all.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream rest(all.substr(close + 2));
  std::string field;
  long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && rest >> field; ++i) {
    if (i == 14) utime = std::atol(field.c_str());
    if (i == 15) stime = std::atol(field.c_str());
  }
  return utime + stime;
}

std::string PeakMemory(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(f, line))
    if (line.rfind("VmHWM:", 0) == 0) return line.substr(6);
  return "?";
}

}  // namespace

int main(int argc, char** argv) {
  std::string build = argc > 1 ? argv[1] : std::string(argv[0]).substr(0, std::string(argv[0]).rfind('/'));
  char tmpl[] = "/tmp/kestra-bench.XXXXXX";
  std::string bbs = mkdtemp(tmpl);
  std::string source = KESTRA_BENCH_SOURCE;
  std::string make = build + "/kestrabbs " + bbs + " --remote --ansi --door-files " + source + "/data >/dev/null";
  if (std::system(make.c_str()) != 0) {
    std::fprintf(stderr, "cannot make the demo BBS with %s/kestrabbs\n", build.c_str());
    return 1;
  }
  int port = FreePort();
  std::string line = "telnet:127.0.0.1:" + std::to_string(port);
  auto start = Clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    if (chdir(bbs.c_str()) != 0) _exit(127);
    setenv("RA", bbs.c_str(), 1);
    setenv("KESTRA_DRIVE_C", bbs.c_str(), 1);
    setenv("KESTRA_HOME", (bbs + "/door").c_str(), 1);
    setenv("KESTRA_LINE", line.c_str(), 1);
    setenv("KESTRA_CONSOLE", "none", 1);
    std::string prog = build + "/kestra";
    execl(prog.c_str(), prog.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int s = Connect(port);
  if (s < 0) {
    std::fprintf(stderr, "no connection to the door\n");
    kill(pid, SIGKILL);
    return 1;
  }
  std::string menu = ReadQuiet(s, 400);
  double startupMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count() - 400;
  std::printf("start-up to the full menu: %.1f ms, %zu bytes%s\n", startupMs, menu.size(),
              menu.find("YOUR SEX") == std::string::npos ? " (menu NOT seen)" : "");

  std::size_t total = 0;
  const int moves = 20;
  for (int i = 0; i < moves; ++i) {
    if (write(s, "\x1b[B", 3) != 3) break;
    total += ReadQuiet(s, 150).size();
  }
  std::printf("bytes sent per cursor-down redraw: %.1f\n", static_cast<double>(total) / moves);

  long before = CpuTicks(pid);
  sleep(10);
  long after = CpuTicks(pid);
  std::printf("processor time while the menu waits 10 s: %.3f s\n",
              static_cast<double>(after - before) / static_cast<double>(sysconf(_SC_CLK_TCK)));
  std::printf("peak memory of the door:%s\n", PeakMemory(pid).c_str());

  if (write(s, "\x1b", 1) != 1) {}
  ReadQuiet(s, 1500);
  close(s);
  int status = 0;
  waitpid(pid, &status, 0);
  std::printf("door exit code: %d\n", WIFEXITED(status) ? WEXITSTATUS(status) : -1);
  std::string cleanup = "rm -rf " + bbs;
  return std::system(cleanup.c_str()) == 0 ? 0 : 1;
}
