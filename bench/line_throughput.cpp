// Throughput of the caller's line: 4 MiB sent through SendString over a
// loopback TCP connection to a reading process, next to the same bytes sent
// by one plain write loop; prints both rates, their ratio and the write
// system calls per KiB of the line (raw fd: and telnet-fd:).
//   bench_line_throughput
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "runtime/host/line.h"
#include "runtime/host/settings.h"
#include "runtime/terminal/fossil.h"
#include "runtime/terminal/termstate.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::size_t Total = 4u << 20;

// A connected pair over 127.0.0.1 whose far end a child process drains.
struct Connection {
  int Fd = -1;
  pid_t Reader = -1;
};

Connection Connect() {
  int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  listen(listener, 1);
  getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
  Connection c;
  c.Fd = socket(AF_INET, SOCK_STREAM, 0);
  connect(c.Fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  int far = accept(listener, nullptr, nullptr);
  close(listener);
  c.Reader = fork();
  if (c.Reader == 0) {
    close(c.Fd);
    static char buf[1 << 16];
    while (read(far, buf, sizeof buf) > 0) {}
    _exit(0);
  }
  close(far);
  return c;
}

void Finish(Connection& c) {
  shutdown(c.Fd, SHUT_WR);
  waitpid(c.Reader, nullptr, 0);
  close(c.Fd);
}

// Screen-like text: 80-column lines of printable bytes, no 0xFF.
std::string Text() {
  std::string t;
  t.reserve(Total);
  while (t.size() < Total) {
    for (int i = 0; i < 78; ++i) t.push_back(static_cast<char>(0x20 + (t.size() * 7 + i) % 0x5F));
    t += "\r\n";
  }
  t.resize(Total);
  return t;
}

double PlainLoop(const std::string& text) {
  Connection c = Connect();
  Clock::time_point start = Clock::now();
  for (std::size_t pos = 0; pos < text.size();) {
    std::size_t n = text.size() - pos < 16384 ? text.size() - pos : 16384;
    ssize_t w = write(c.Fd, text.data() + pos, n);
    if (w <= 0) break;
    pos += static_cast<std::size_t>(w);
  }
  double s = std::chrono::duration<double>(Clock::now() - start).count();
  Finish(c);
  return s;
}

double ThroughTheLine(const std::string& text, const char* kind, std::size_t piece, double& writesPerKiB) {
  Connection c = Connect();
  setenv("KESTRA_LINE", (std::string(kind) + ":" + std::to_string(c.Fd)).c_str(), 1);
  ReloadHostSettings();
  LineReset();
  terminal::SetCommPort(0);
  terminal::FossilOpen();
  std::uint64_t before = LineWriteCalls();
  Clock::time_point start = Clock::now();
  for (std::size_t pos = 0; pos < text.size(); pos += piece)
    terminal::SendString(std::string_view(text).substr(pos, piece));
  // The plain loop ends once the kernel has everything; so does this (the
  // release hands the kernel all that is buffered).
  terminal::FossilClose();
  double s = std::chrono::duration<double>(Clock::now() - start).count();
  writesPerKiB = static_cast<double>(LineWriteCalls() - before) / (static_cast<double>(text.size()) / 1024.0);
  LineReset();
  Finish(c);
  return s;
}

}  // namespace

int main() {
  signal(SIGPIPE, SIG_IGN);
  setenv("KESTRA_CONSOLE", "none", 0);
  ReloadHostSettings();
  terminal::SetLocalLogin(false);
  terminal::SetLocalOnly(false);
  const std::string text = Text();
  double mib = static_cast<double>(Total) / (1 << 20);
  // Best of three runs each, so a cold start counts for neither side.
  double plain = PlainLoop(text);
  for (int i = 0; i < 2; ++i) {
    double again = PlainLoop(text);
    if (again < plain) plain = again;
  }
  std::printf("plain write loop (16 KiB writes): %8.1f MiB/s\n", mib / plain);
  struct Run {
    const char* Kind;
    std::size_t Piece;
  };
  // 128 bytes is what the door's output device hands on at a time.
  for (Run r : {Run{"fd", 16}, Run{"fd", 128}, Run{"fd", 4096}, Run{"telnet-fd", 128}}) {
    double perKiB = 0;
    double line = ThroughTheLine(text, r.Kind, r.Piece, perKiB);
    for (int i = 0; i < 2; ++i) {
      double again = ThroughTheLine(text, r.Kind, r.Piece, perKiB);
      if (again < line) line = again;
    }
    std::printf("SendString %-9s %4zu-byte texts: %8.1f MiB/s  ratio %.2f  %.3f writes/KiB\n", r.Kind, r.Piece,
                mib / line, line / plain, perKiB);
  }
  return 0;
}
