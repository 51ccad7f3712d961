// The forked door's start-up and key echo, on loopback and behind a link
// with a 50 ms round trip, for telnet-fd:3 (the BBS negotiated telnet) and
// telnetd-fd:3 (the door negotiates):
//  1. the time from the connection to the full menu (the door is started on
//     the connected socket, as inetd starts it);
//  2. the time from a cursor key to the end of its redraw;
// beside the link's round trip (its TCP handshake). The menu and a redraw
// are known from a first run read until quiet; the timed runs read until
// that many bytes are there.
// This kernel has no netem: the link is this program's own delay line, two
// TUN devices in network namespaces of their own and a thread that holds
// every packet 25 ms before it hands it to the other side. It needs root;
// without it the link rows are left out.
//   bench_door_link [BUILD_DIR]   (default: the directory of this program)
// KESTRA_BENCH_RUNS (5) and KESTRA_BENCH_KEYS (20) change the start-ups and
// the keys per line.
#include <linux/if.h>
#include <linux/if_tun.h>
#include <sched.h>
#include <sys/ioctl.h>

#include <atomic>
#include <deque>
#include <thread>

#include "door_bench.h"

using namespace doorbench;

namespace {

constexpr int OneWayMs = 25;

// ---------------------------------------------------------------- the delay line

struct Packet {
  Clock::time_point Due;
  std::vector<unsigned char> Bytes;
};

struct DelayLine {
  std::string Name[2];  // the namespaces
  int Tun[2] = {-1, -1};
  std::thread Relay;
  std::atomic<bool> Stop{false};
  bool Up = false;
};

int EnterNamespace(const std::string& name) {
  int ns = open(("/run/netns/" + name).c_str(), O_RDONLY | O_CLOEXEC);
  if (ns < 0) return -1;
  int r = setns(ns, CLONE_NEWNET);
  close(ns);
  return r;
}

// A socket of the namespace name; the program goes back to its own.
int SocketIn(const std::string& name, int home) {
  if (EnterNamespace(name) != 0) return -1;
  int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  setns(home, CLONE_NEWNET);
  return s;
}

bool Run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

// Every packet that leaves one side reaches the other OneWayMs later.
void RelayPackets(DelayLine& line) {
  std::deque<Packet> queue[2];  // towards side 0, towards side 1
  std::vector<unsigned char> buf(65536);
  while (!line.Stop.load()) {
    auto now = Clock::now();
    int timeout = 50;
    for (int to = 0; to < 2; ++to) {
      while (!queue[to].empty() && queue[to].front().Due <= now) {
        const Packet& p = queue[to].front();
        if (write(line.Tun[to], p.Bytes.data(), p.Bytes.size()) < 0) {}
        queue[to].pop_front();
      }
      if (!queue[to].empty()) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(queue[to].front().Due - now).count() + 1;
        timeout = std::min<int>(timeout, static_cast<int>(left));
      }
    }
    pollfd fds[2] = {{line.Tun[0], POLLIN, 0}, {line.Tun[1], POLLIN, 0}};
    if (poll(fds, 2, timeout) <= 0) continue;
    for (int from = 0; from < 2; ++from) {
      if (!(fds[from].revents & POLLIN)) continue;
      ssize_t n = read(line.Tun[from], buf.data(), buf.size());
      if (n > 0)
        queue[1 - from].push_back(Packet{Clock::now() + std::chrono::milliseconds(OneWayMs),
                                         std::vector<unsigned char>(buf.begin(), buf.begin() + n)});
    }
  }
}

// Side 0 is 10.231.0.1 (the caller), side 1 10.231.0.2 (the door).
bool OpenDelayLine(DelayLine& line, int home) {
  for (int side = 0; side < 2; ++side) {
    line.Name[side] = "kestra-bench-" + std::to_string(getpid()) + "-" + std::to_string(side);
    if (!Run("ip netns add " + line.Name[side]) || EnterNamespace(line.Name[side]) != 0) return false;
    line.Tun[side] = open("/dev/net/tun", O_RDWR | O_CLOEXEC);
    ifreq ifr{};
    ifr.ifr_flags = IFF_TUN | IFF_NO_PI;
    std::snprintf(ifr.ifr_name, IFNAMSIZ, "kbt%d", side);
    bool made = line.Tun[side] >= 0 && ioctl(line.Tun[side], TUNSETIFF, &ifr) == 0;
    setns(home, CLONE_NEWNET);
    if (!made) return false;
    std::string in = "ip netns exec " + line.Name[side] + " ";
    std::string self = side == 0 ? "10.231.0.1" : "10.231.0.2", peer = side == 0 ? "10.231.0.2" : "10.231.0.1";
    if (!Run(in + "ip addr add " + self + " peer " + peer + " dev kbt" + std::to_string(side)) ||
        !Run(in + "ip link set kbt" + std::to_string(side) + " up") || !Run(in + "ip link set lo up"))
      return false;
  }
  line.Relay = std::thread(RelayPackets, std::ref(line));
  line.Up = true;
  return true;
}

void CloseDelayLine(DelayLine& line) {
  line.Stop = true;
  if (line.Relay.joinable()) line.Relay.join();
  for (int side = 0; side < 2; ++side) {
    if (line.Tun[side] >= 0) close(line.Tun[side]);
    if (!line.Name[side].empty()) Run("ip netns del " + line.Name[side]);
  }
}

// ---------------------------------------------------------------- connections

struct Link {
  bool Delayed = false;
  DelayLine* Line = nullptr;
  int Home = -1;
};

// A connected pair over the link: (door's side, caller's side), and the
// handshake's time, one round trip.
bool Connect(const Link& link, int& door, int& caller, double& handshakeMs) {
  if (!link.Delayed) {
    auto t = Clock::now();
    bool ok = LoopbackPair(door, caller);
    handshakeMs = Since(t) * 1000;
    return ok;
  }
  int listener = SocketIn(link.Line->Name[1], link.Home);
  caller = SocketIn(link.Line->Name[0], link.Home);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  inet_pton(AF_INET, "10.231.0.2", &addr.sin_addr);
  socklen_t len = sizeof addr;
  if (listener < 0 || caller < 0 || bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      listen(listener, 1) != 0 || getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
    return false;
  auto t = Clock::now();
  bool ok = connect(caller, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  handshakeMs = Since(t) * 1000;
  door = ok ? accept4(listener, nullptr, nullptr, SOCK_CLOEXEC) : -1;
  close(listener);
  return door >= 0;
}

// Reads (and answers) until want bytes of data are there; the time taken,
// negative when they did not come within the limit.
double ReadUntil(int fd, TelnetCaller& caller, std::string& data, std::size_t want, Clock::time_point from,
                 double limitSeconds) {
  static unsigned char buf[1 << 16];
  while (data.size() < want) {
    double left = limitSeconds - Since(from);
    pollfd p{fd, POLLIN, 0};
    if (left <= 0 || poll(&p, 1, static_cast<int>(left * 1000) + 1) <= 0) return -1;
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) return -1;
    caller.FeedRuns(buf, static_cast<std::size_t>(n), data);
    if (!SendReplies(fd, caller)) return -1;
  }
  return Since(from) * 1000;
}

// What one line form shows: the full menu and the redraws of a key down
// and a key up, as a first run read them until quiet.
struct Expected {
  std::size_t Menu = 0, Down = 0, Up = 0;
};

const char* const KeyDown = "\x1b[B";
const char* const KeyUp = "\x1b[A";

bool Learn(const std::string& build, const std::string& bbs, const Link& link, const DoorOptions& options,
           Expected& e) {
  int door = -1, caller = -1;
  double handshake = 0;
  if (!Connect(link, door, caller, handshake)) return false;
  pid_t pid = StartDoor(build, bbs, door, options);
  TelnetCaller telnet;
  std::string data;
  ReadQuiet(caller, 700, telnet, data);
  e.Menu = data.size();
  bool seen = data.find("YOUR SEX") != std::string::npos;
  data.clear();
  if (write(caller, KeyDown, 3) == 3) ReadQuiet(caller, 300, telnet, data);
  e.Down = data.size();
  data.clear();
  if (write(caller, KeyUp, 3) == 3) ReadQuiet(caller, 300, telnet, data);
  e.Up = data.size();
  StopDoor(pid, caller);
  close(caller);
  return seen && e.Down > 0 && e.Up > 0;
}

struct Figures {
  std::vector<double> Handshake, Menu, Key;
};

// One start-up to the full menu, then keys down and up in turn, each to
// the end of its redraw.
void Session(const std::string& build, const std::string& bbs, const Link& link, const DoorOptions& options,
             const Expected& e, int keys, Figures& f) {
  int door = -1, caller = -1;
  double handshake = 0;
  if (!Connect(link, door, caller, handshake)) return;
  f.Handshake.push_back(handshake);
  auto start = Clock::now();
  pid_t pid = StartDoor(build, bbs, door, options);
  TelnetCaller telnet;
  std::string data;
  double menu = ReadUntil(caller, telnet, data, e.Menu, start, 5);
  if (menu >= 0) f.Menu.push_back(menu);
  // Whatever the door sends after the menu is not a key's.
  ReadQuiet(caller, 100, telnet, data);
  for (int k = 0; k < keys && menu >= 0; ++k) {
    bool down = k % 2 == 0;
    data.clear();
    auto t = Clock::now();
    if (write(caller, down ? KeyDown : KeyUp, 3) != 3) break;
    double ms = ReadUntil(caller, telnet, data, down ? e.Down : e.Up, t, 5);
    if (ms < 0) break;
    f.Key.push_back(ms);
    // A late byte of this redraw would count for the next key.
    ReadQuiet(caller, 5, telnet, data);
  }
  StopDoor(pid, caller);
  close(caller);
}

std::string Show(const std::vector<double>& v) {
  if (v.empty()) return "(not seen)";
  Spread s = SpreadOf(v);
  char text[64];
  std::snprintf(text, sizeof text, "%7.1f [%.1f-%.1f]", s.Median, s.Low, s.High);
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  signal(SIGPIPE, SIG_IGN);
  std::string build = argc > 1 ? argv[1] : std::string(argv[0]).substr(0, std::string(argv[0]).rfind('/'));
  if (char* full = realpath(build.c_str(), nullptr)) {
    build = full;
    std::free(full);
  }
  const int runs = EnvInt("KESTRA_BENCH_RUNS", 5);
  const int keys = EnvInt("KESTRA_BENCH_KEYS", 20);
  char tmpl[] = "/tmp/kestra-bench-link.XXXXXX";
  if (!mkdtemp(tmpl)) return 1;
  std::string root = tmpl;
  std::string bbs = root + "/bbs";
  if (!MakeBbs(build, bbs, "--ansi")) {
    std::fprintf(stderr, "cannot make the demo BBS with %s/kestrabbs\n", build.c_str());
    return 1;
  }

  DelayLine line;
  Link loopback;
  Link delayed{true, &line, open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC)};
  bool haveLine = delayed.Home >= 0 && OpenDelayLine(line, delayed.Home);
  if (!haveLine) std::printf("no delay line (it needs root, ip and /dev/net/tun): loopback only\n");

  const char* forms[] = {"telnet-fd:3", "telnetd-fd:3"};
  std::printf("median [range] in ms of %d start-ups and %d keys each, console off\n", runs, runs * keys);
  std::printf("  %-14s %-9s %26s %26s %26s\n", "line", "link", "round trip", "connection to full menu",
              "key to its redraw");
  for (const char* form : forms) {
    DoorOptions options;
    options.Line = form;
    for (int l = 0; l < (haveLine ? 2 : 1); ++l) {
      const Link& link = l == 0 ? loopback : delayed;
      Expected e;
      if (!Learn(build, bbs, link, options, e)) {
        std::printf("  %-14s %-9s the menu was not seen\n", form, l == 0 ? "loopback" : "50 ms");
        continue;
      }
      Figures f;
      for (int i = 0; i < runs; ++i) Session(build, bbs, link, options, e, keys, f);
      std::printf("  %-14s %-9s %26s %26s %26s\n", form, l == 0 ? "loopback" : "50 ms", Show(f.Handshake).c_str(),
                  Show(f.Menu).c_str(), Show(f.Key).c_str());
      std::fflush(stdout);
    }
  }
  if (haveLine)
    std::printf(
        "(aim behind the link: the full menu within one way (%d ms) plus the negotiation's round trip (telnetd-fd)"
        " plus 10 ms; a key's whole redraw within one round trip)\n",
        OneWayMs);

  CloseDelayLine(line);
  if (delayed.Home >= 0) close(delayed.Home);
  std::string cleanup = "rm -rf " + root;
  return std::system(cleanup.c_str()) == 0 ? 0 : 1;
}
