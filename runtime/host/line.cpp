// The caller's line: one back-end (stdio, an inherited descriptor, a serial
// device) behind LineProcs, with telnet and the UTF-8 translation layered on
// the byte stream, a transmit buffer of our own and a receive buffer of
// decoded bytes. Carrier is a cached state kept up to date by reads, writes,
// waits and SIGHUP, so that a status read costs no system call per byte.
#include "runtime/host/line.h"

#include <fcntl.h>
#include <libtelnet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "runtime/host/exit.h"
#include "runtime/host/line_codec.h"

[[maybe_unused]] constexpr std::uint16_t KestraModule = 0x0003;

namespace {

constexpr std::size_t TxSize = 16384;
constexpr std::size_t RxSize = 16384;
constexpr std::size_t ReadChunk = 4096;
constexpr std::size_t StageSize = 4096;
constexpr int WaitSliceMs = 100;
constexpr int DefaultAcceptSeconds = 300;

constexpr std::uint8_t Cr = 13;
constexpr std::uint8_t Lf = 10;

enum class LineKind { Stdio, Fd, Serial };

// What differs between the kinds of line. Reading and writing are the same
// for all (non-blocking descriptors); these are the controls around them.
struct LineProcs {
  LineKind Kind;
  // Bytes the kernel still holds for sending.
  std::size_t (*OutQueue)(int fd);
  // Drops what the kernel has not sent yet.
  void (*PurgeKernel)(int fd);
  void (*Break)(int fd, bool on);
  // DCD: 1 present, 0 absent, -1 when the line has no modem lines.
  int (*ModemCarrier)(int fd);
  void (*RaiseDtr)(int fd);
};

// The wire position of the output stream, for a purge that must not cut a
// telnet command in two.
enum class UnitState : std::uint8_t { Plain, Iac, Option, Sub, SubIac };

struct LineState {
  const LineProcs* Procs = nullptr;
  bool Configured = false;  // descriptors known (stays so across LineClose)
  bool Open = false;
  bool OwnFd = false;       // we opened the descriptor (serial device, accepted socket)
  bool IsSocket = false;
  int InFd = -1;
  int OutFd = -1;

  // What the descriptors were like before we took them.
  int SavedInFlags = -1;
  int SavedOutFlags = -1;
  bool InTermSaved = false;
  bool OutTermSaved = false;
  termios InTerm{};
  termios OutTerm{};

  bool PeerThere = true;  // no end of file, hang-up or write error seen
  bool DtrDown = false;
  bool HungUp = false;    // we hung up a line that cannot be raised again
  bool ModemDcd = true;
  bool ForceRefresh = true;
  long LastRefresh = -1;
  unsigned Calls = 0;

  bool Telnet = false;
  bool Utf8 = false;
  telnet_t* Tn = nullptr;
  bool BinaryOut = true;  // CR goes out bare (else as CR NUL)
  bool PendingCr = false;
  bool LastInCr = false;
  linecodec::Utf8Decoder Decoder;
  UnitState Unit = UnitState::Plain;

  std::size_t TxHead = 0, TxTail = 0;
  std::size_t RxHead = 0, RxTail = 0;
  std::uint64_t Writes = 0;
  std::uint8_t Tx[TxSize];
  std::uint8_t Rx[RxSize];
};
LineState L;

struct TestLine {
  bool Open = false;
  bool Carrier = true;
  std::string Sent;
  std::string Received;
  std::size_t ReadPos = 0;
  std::string Controls;
};
TestLine Test;

// ---- back-ends ------------------------------------------------------------

std::size_t KernelOutQueue(int fd) {
  int n = 0;
  // TIOCOUTQ serves terminals and (as SIOCOUTQ) sockets; a pipe answers FIONREAD.
  if (ioctl(fd, TIOCOUTQ, &n) == 0 || ioctl(fd, FIONREAD, &n) == 0) return n > 0 ? static_cast<std::size_t>(n) : 0;
  return 0;
}
void FlushTerminalOutput(int fd) {
  if (isatty(fd)) tcflush(fd, TCOFLUSH);
}
void NoBreak(int, bool) {}
void SerialBreak(int fd, bool on) { ioctl(fd, on ? TIOCSBRK : TIOCCBRK); }
int NoModemLines(int) { return -1; }
int SerialDcd(int fd) {
  int bits = 0;
  if (ioctl(fd, TIOCMGET, &bits) != 0) return -1;
  return (bits & TIOCM_CAR) ? 1 : 0;
}
void NoDtr(int) {}
void SerialRaiseDtr(int fd) {
  int bits = TIOCM_DTR;
  ioctl(fd, TIOCMBIS, &bits);
}

constexpr LineProcs StdioProcs{
    .Kind = LineKind::Stdio,
    .OutQueue = KernelOutQueue,
    .PurgeKernel = FlushTerminalOutput,
    .Break = NoBreak,
    .ModemCarrier = NoModemLines,
    .RaiseDtr = NoDtr,
};
constexpr LineProcs FdProcs{
    .Kind = LineKind::Fd,
    .OutQueue = KernelOutQueue,
    .PurgeKernel = FlushTerminalOutput,
    .Break = NoBreak,
    .ModemCarrier = NoModemLines,
    .RaiseDtr = NoDtr,
};
constexpr LineProcs SerialProcs{
    .Kind = LineKind::Serial,
    .OutQueue = KernelOutQueue,
    .PurgeKernel = FlushTerminalOutput,
    .Break = SerialBreak,
    .ModemCarrier = SerialDcd,
    .RaiseDtr = SerialRaiseDtr,
};

// ---- descriptors ------------------------------------------------------------

long CoarseNow() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC_COARSE, &t);
  return t.tv_sec * 1000L + t.tv_nsec / 1000000L;
}

bool SameTerminal(int a, int b) {
  struct stat sa{}, sb{};
  return fstat(a, &sa) == 0 && fstat(b, &sb) == 0 && sa.st_rdev == sb.st_rdev;
}

// Raw mode: no echo, no signal characters, no CR/NL translation, no output
// processing, 8 bits. A serial device keeps its flow control and speed.
void MakeRaw(termios& t, bool keepFlow) {
  t.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL);
  if (!keepFlow) t.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
  t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB);
  t.c_cflag |= CS8 | CREAD;
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
}

void TakeTerminal(int fd, bool& saved, termios& original) {
  saved = false;
  if (!isatty(fd) || tcgetattr(fd, &original) != 0) return;
  saved = true;
  termios raw = original;
  bool serial = L.Procs->Kind == LineKind::Serial;
  MakeRaw(raw, serial);
  // Closing a serial device must never hang up the modem.
  if (serial) raw.c_cflag &= ~static_cast<tcflag_t>(HUPCL);
  tcsetattr(fd, TCSANOW, &raw);
}

void GiveTerminal(int fd, bool& saved, const termios& original) {
  if (!saved) return;
  termios back = original;
  if (L.Procs->Kind == LineKind::Serial) back.c_cflag &= ~static_cast<tcflag_t>(HUPCL);
  tcsetattr(fd, TCSADRAIN, &back);
  saved = false;
}

// Makes the descriptors ours for a while: non-blocking, terminals raw.
void Acquire() {
  L.SavedInFlags = fcntl(L.InFd, F_GETFL);
  if (L.SavedInFlags != -1) fcntl(L.InFd, F_SETFL, L.SavedInFlags | O_NONBLOCK);
  if (L.OutFd != L.InFd) {
    L.SavedOutFlags = fcntl(L.OutFd, F_GETFL);
    if (L.SavedOutFlags != -1) fcntl(L.OutFd, F_SETFL, L.SavedOutFlags | O_NONBLOCK);
  }
  TakeTerminal(L.InFd, L.InTermSaved, L.InTerm);
  if (L.OutFd != L.InFd && !(L.InTermSaved && SameTerminal(L.InFd, L.OutFd)))
    TakeTerminal(L.OutFd, L.OutTermSaved, L.OutTerm);
  L.ForceRefresh = true;
}

// Gives the descriptors back as we found them, open and inheritable.
void Release() {
  if (L.InFd < 0) return;
  if (L.OutFd != L.InFd) GiveTerminal(L.OutFd, L.OutTermSaved, L.OutTerm);
  GiveTerminal(L.InFd, L.InTermSaved, L.InTerm);
  if (L.OutFd != L.InFd && L.SavedOutFlags != -1) fcntl(L.OutFd, F_SETFL, L.SavedOutFlags);
  if (L.SavedInFlags != -1) fcntl(L.InFd, F_SETFL, L.SavedInFlags);
  L.SavedInFlags = L.SavedOutFlags = -1;
  for (int fd : {L.InFd, L.OutFd}) {
    int fdFlags = fcntl(fd, F_GETFD);
    if (fdFlags != -1 && (fdFlags & FD_CLOEXEC)) fcntl(fd, F_SETFD, fdFlags & ~FD_CLOEXEC);
  }
}

void LoseCarrier() {
  L.PeerThere = false;
  L.TxHead = L.TxTail = 0;
}

bool CarrierNow() {
  if (HangupSignalled) LoseCarrier();
  return L.Open && L.PeerThere && !L.DtrDown && !L.HungUp && L.ModemDcd;
}

// ---- transmit ---------------------------------------------------------------

// Follows the telnet commands in what has reached the kernel.
void TrackUnits(const std::uint8_t* p, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    std::uint8_t b = p[i];
    switch (L.Unit) {
      case UnitState::Plain: {
        const void* iac = std::memchr(p + i, TELNET_IAC, n - i);
        if (!iac) return;
        i = static_cast<std::size_t>(static_cast<const std::uint8_t*>(iac) - p);
        L.Unit = UnitState::Iac;
        break;
      }
      case UnitState::Iac:
        if (b >= TELNET_WILL && b <= TELNET_DONT) L.Unit = UnitState::Option;
        else if (b == TELNET_SB) L.Unit = UnitState::Sub;
        else L.Unit = UnitState::Plain;
        break;
      case UnitState::Option: L.Unit = UnitState::Plain; break;
      case UnitState::Sub:
        if (b == TELNET_IAC) L.Unit = UnitState::SubIac;
        break;
      case UnitState::SubIac: L.Unit = b == TELNET_SE ? UnitState::Plain : UnitState::Sub; break;
    }
  }
}

// Hands the kernel what it takes now; never waits.
void PushOut() {
  while (L.TxHead < L.TxTail && CarrierNow()) {
    const std::uint8_t* p = L.Tx + L.TxHead;
    std::size_t len = L.TxTail - L.TxHead;
    ssize_t n = L.IsSocket ? send(L.OutFd, p, len, MSG_NOSIGNAL | MSG_DONTWAIT) : write(L.OutFd, p, len);
    ++L.Writes;
    if (n > 0) {
      if (L.Telnet) TrackUnits(p, static_cast<std::size_t>(n));
      L.TxHead += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n == 0 || errno == EAGAIN || errno == EWOULDBLOCK) break;
    // EPIPE, ECONNRESET, EIO and the like: the caller is gone.
    LoseCarrier();
  }
  if (L.TxHead == L.TxTail) L.TxHead = L.TxTail = 0;
}

// Blocks until the kernel may take more (or up to ms without output to
// push), watching the carrier: a hang-up ends the wait.
void WaitWritable(int ms) {
  pollfd fds[2];
  nfds_t n = 0;
  short events = L.IsSocket ? POLLRDHUP : 0;
  if (L.TxHead < L.TxTail) events |= POLLOUT;
  fds[n++] = pollfd{L.OutFd, events, 0};
  if (L.InFd != L.OutFd) fds[n++] = pollfd{L.InFd, 0, 0};
  int r = poll(fds, n, ms);
  if (r > 0) {
    for (nfds_t i = 0; i < n; ++i)
      if (fds[i].revents & (POLLERR | POLLHUP | POLLNVAL | POLLRDHUP)) LoseCarrier();
  }
  CheckSignals();
  L.ForceRefresh = true;
}

std::size_t TxFree() { return TxSize - (L.TxTail - L.TxHead); }

// Makes room for need bytes at the end of the buffer, waiting for the kernel
// when it is full. Returns false when the carrier went meanwhile.
bool MakeRoom(std::size_t need) {
  while (CarrierNow()) {
    if (TxSize - L.TxTail >= need) return true;
    if (TxFree() >= need && L.TxHead > 0) {
      std::memmove(L.Tx, L.Tx + L.TxHead, L.TxTail - L.TxHead);
      L.TxTail -= L.TxHead;
      L.TxHead = 0;
      return true;
    }
    PushOut();
    if (TxFree() >= need) continue;
    WaitWritable(WaitSliceMs);
  }
  return false;
}

// Queues wire bytes (already escaped and translated).
void TxAppendWire(const std::uint8_t* p, std::size_t n) {
  while (n > 0) {
    std::size_t piece = n < StageSize ? n : StageSize;
    if (!MakeRoom(piece)) return;
    std::memcpy(L.Tx + L.TxTail, p, piece);
    L.TxTail += piece;
    p += piece;
    n -= piece;
  }
}

// Translates door bytes into a stage of wire bytes: UTF-8 glyphs, and a CR
// followed by NUL where the telnet peer has not agreed to binary.
std::size_t Stage(const std::uint8_t*& p, std::size_t& n, std::uint8_t* out) {
  std::size_t used = 0;
  bool nvt = L.Telnet && !L.BinaryOut;
  while (n > 0 && used + 4 <= StageSize) {
    std::uint8_t b = *p;
    if (nvt) {
      if (L.PendingCr && b != Lf) out[used++] = 0;
      L.PendingCr = b == Cr;
    }
    if (L.Utf8) used += static_cast<std::size_t>(linecodec::EncodeUtf8(b, out + used));
    else out[used++] = b;
    ++p;
    --n;
  }
  return used;
}

void SendWire(const std::uint8_t* p, std::size_t n) {
  if (L.Telnet) telnet_send(L.Tn, reinterpret_cast<const char*>(p), n);
  else TxAppendWire(p, n);
}

// ---- receive ----------------------------------------------------------------

void RxPut(std::uint8_t b) {
  if (L.RxTail < RxSize) L.Rx[L.RxTail++] = b;
}

// Bytes after the telnet layer: CR LF and CR NUL from a telnet client are one
// CR; then the UTF-8 translation.
void Cooked(const std::uint8_t* p, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    std::uint8_t b = p[i];
    if (L.Telnet) {
      bool follows = L.LastInCr && (b == Lf || b == 0);
      L.LastInCr = b == Cr;
      if (follows) continue;
    }
    if (L.Utf8) {
      int d = linecodec::DecodeUtf8(L.Decoder, b);
      if (d >= 0) RxPut(static_cast<std::uint8_t>(d));
    } else {
      RxPut(b);
    }
  }
}

void TelnetEvent(telnet_t*, telnet_event_t* ev, void*) {
  switch (ev->type) {
    case TELNET_EV_DATA:
      Cooked(reinterpret_cast<const std::uint8_t*>(ev->data.buffer), ev->data.size);
      break;
    case TELNET_EV_SEND:
      TxAppendWire(reinterpret_cast<const std::uint8_t*>(ev->data.buffer), ev->data.size);
      break;
    case TELNET_EV_DO:
      if (ev->neg.telopt == TELNET_TELOPT_BINARY) L.BinaryOut = true;
      break;
    case TELNET_EV_DONT:
      if (ev->neg.telopt == TELNET_TELOPT_BINARY) L.BinaryOut = false;
      break;
    default:
      // Other commands, sub-negotiations and protocol errors are taken out of
      // the input; libtelnet has already answered what needs an answer.
      break;
  }
}

std::size_t RxRoom() {
  if (L.RxHead == L.RxTail) L.RxHead = L.RxTail = 0;
  if (RxSize - L.RxTail < ReadChunk && L.RxHead > 0) {
    std::memmove(L.Rx, L.Rx + L.RxHead, L.RxTail - L.RxHead);
    L.RxTail -= L.RxHead;
    L.RxHead = 0;
  }
  return RxSize - L.RxTail;
}

// One read of what the kernel holds (decoded bytes never outnumber raw ones,
// so a read of at most the free room always fits).
void ReadInput() {
  std::size_t room = RxRoom();
  if (room < ReadChunk) return;
  std::uint8_t raw[ReadChunk];
  ssize_t n;
  do n = read(L.InFd, raw, sizeof raw);
  while (n < 0 && errno == EINTR);
  if (n > 0) {
    if (L.Telnet) telnet_recv(L.Tn, reinterpret_cast<const char*>(raw), static_cast<std::size_t>(n));
    else Cooked(raw, static_cast<std::size_t>(n));
  } else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
    // End of file, ECONNRESET, EIO (a pty whose other side closed): hung up.
    LoseCarrier();
  }
}

// Looks at the kernel: input, DCD, pending output. At most once per coarse clock step
// unless a wait or flush asked for a fresh look, so a status read per sent
// byte stays cheap.
void Refresh(bool force) {
  if (!L.Open || L.HungUp || !CarrierNow()) return;
  // Between forced looks the clock is read only every few calls.
  if (!force && !L.ForceRefresh && (++L.Calls & 15) != 0) return;
  long now = CoarseNow();
  if (!force && !L.ForceRefresh && now == L.LastRefresh) return;
  L.ForceRefresh = false;
  L.LastRefresh = now;
  ReadInput();
  int dcd = L.Procs->ModemCarrier(L.InFd);
  L.ModemDcd = dcd != 0;
  // Output never waits longer than this: the key polls come here.
  if (L.TxHead < L.TxTail) PushOut();
}

// ---- opening ----------------------------------------------------------------

bool ParseFd(const char* text, int& fd) {
  if (*text == '\0') return false;
  long v = 0;
  for (const char* p = text; *p; ++p) {
    if (*p < '0' || *p > '9') return false;
    v = v * 10 + (*p - '0');
    if (v > 1000000) return false;
  }
  fd = static_cast<int>(v);
  return fcntl(fd, F_GETFD) != -1;
}

int AcceptSeconds() {
  const char* s = std::getenv("KESTRA_ACCEPT_TIMEOUT");
  if (!s || !*s) return DefaultAcceptSeconds;
  char* end = nullptr;
  long v = std::strtol(s, &end, 10);
  if (*end != '\0' || v < 0) return DefaultAcceptSeconds;
  return v > 86400 ? 86400 : static_cast<int>(v);
}

// Listens on HOST:PORT, takes exactly one caller and closes the listener.
int AcceptOneCaller(const std::string& where) {
  std::size_t colon = where.rfind(':');
  if (colon == std::string::npos) return -1;
  std::string host = where.substr(0, colon);
  std::string port = where.substr(colon + 1);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  if (host.empty()) host = "127.0.0.1";
  if (port.empty()) return -1;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  if (getaddrinfo(host.c_str(), port.c_str(), &hints, &found) != 0 || !found) return -1;
  // Non-blocking: a caller who gave up between poll and accept must not leave us in accept.
  int listener = socket(found->ai_family, found->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, found->ai_protocol);
  int one = 1;
  bool ok = listener >= 0 && setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) == 0 &&
            bind(listener, found->ai_addr, found->ai_addrlen) == 0 && listen(listener, 1) == 0;
  freeaddrinfo(found);
  if (!ok) {
    if (listener >= 0) close(listener);
    return -1;
  }
  int caller = -1;
  timespec start{};
  clock_gettime(CLOCK_MONOTONIC, &start);
  long limitMs = AcceptSeconds() * 1000L;
  for (;;) {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    long waited = (now.tv_sec - start.tv_sec) * 1000L + (now.tv_nsec - start.tv_nsec) / 1000000L;
    if (waited >= limitMs || HangupSignalled) break;
    long slice = limitMs - waited;
    pollfd p{listener, POLLIN, 0};
    int r = poll(&p, 1, slice > 1000 ? 1000 : static_cast<int>(slice));
    CheckSignals();
    if (r <= 0) continue;
    caller = accept(listener, nullptr, nullptr);
    if (caller >= 0) break;
  }
  close(listener);
  if (caller >= 0) setsockopt(caller, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return caller;
}

int OpenSerial(const char* path) {
  int fd;
  do fd = open(path, O_RDWR | O_NOCTTY | O_NONBLOCK);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) return -1;
  if (!isatty(fd)) {
    close(fd);
    return -1;
  }
  return fd;
}

bool EqualsNoCase(const char* a, const char* b) {
  for (; *a && *b; ++a, ++b) {
    char x = *a >= 'A' && *a <= 'Z' ? static_cast<char>(*a + 32) : *a;
    char y = *b >= 'A' && *b <= 'Z' ? static_cast<char>(*b + 32) : *b;
    if (x != y) return false;
  }
  return *a == *b;
}

const telnet_telopt_t TelnetOptions[] = {
    {TELNET_TELOPT_ECHO, TELNET_WILL, TELNET_DONT},
    {TELNET_TELOPT_SGA, TELNET_WILL, TELNET_DO},
    {TELNET_TELOPT_BINARY, TELNET_WILL, TELNET_DO},
    {-1, 0, 0},
};

void ForgetLine() {
  if (L.Configured) {
    if (L.Open) Release();
    if (L.OwnFd && L.InFd >= 0) close(L.InFd);
  }
  if (L.Tn) telnet_free(L.Tn);
  L.Procs = nullptr;
  L.Configured = L.Open = L.OwnFd = L.IsSocket = false;
  L.InFd = L.OutFd = -1;
  L.SavedInFlags = L.SavedOutFlags = -1;
  L.InTermSaved = L.OutTermSaved = false;
  L.PeerThere = true;
  L.DtrDown = L.HungUp = false;
  L.ModemDcd = true;
  L.ForceRefresh = true;
  L.LastRefresh = -1;
  L.Telnet = L.Utf8 = false;
  L.Tn = nullptr;
  L.BinaryOut = true;
  L.PendingCr = L.LastInCr = false;
  L.Decoder = linecodec::Utf8Decoder{};
  L.Unit = UnitState::Plain;
  L.TxHead = L.TxTail = L.RxHead = L.RxTail = 0;
}

void LineAtExit() {
  if (L.Open) {
    PushOut();
    Release();
    L.Open = false;
  }
}

// Finds the line KESTRA_LINE names (port p's serial device when unset).
bool Configure(std::uint16_t port) {
  const char* spec = std::getenv("KESTRA_LINE");
  std::string name = spec && *spec ? spec : "/dev/ttyS" + std::to_string(port);
  bool offer = false;
  int fd = -1;
  if (name == "stdio") {
    L.Procs = &StdioProcs;
    L.InFd = STDIN_FILENO;
    L.OutFd = STDOUT_FILENO;
    if (fcntl(STDIN_FILENO, F_GETFD) == -1 || fcntl(STDOUT_FILENO, F_GETFD) == -1) return false;
  } else if (name.rfind("fd:", 0) == 0 || name.rfind("telnet-fd:", 0) == 0) {
    L.Telnet = name[0] == 't';
    if (!ParseFd(name.c_str() + (L.Telnet ? 10 : 3), fd)) return false;
    L.Procs = &FdProcs;
    L.InFd = L.OutFd = fd;
  } else if (name.rfind("telnet:", 0) == 0) {
    fd = AcceptOneCaller(name.substr(7));
    if (fd < 0) return false;
    L.Procs = &FdProcs;
    L.InFd = L.OutFd = fd;
    L.OwnFd = true;
    L.Telnet = true;
    offer = true;
  } else {
    std::string path = name.rfind("serial:", 0) == 0 ? name.substr(7) : name;
    if (path.rfind("/dev/", 0) != 0) return false;
    fd = OpenSerial(path.c_str());
    if (fd < 0) return false;
    L.Procs = &SerialProcs;
    L.InFd = L.OutFd = fd;
    L.OwnFd = true;
  }
  int type = 0;
  socklen_t typeLen = sizeof type;
  L.IsSocket = getsockopt(L.OutFd, SOL_SOCKET, SO_TYPE, &type, &typeLen) == 0;
  const char* charset = std::getenv("KESTRA_LINE_CHARSET");
  L.Utf8 = charset && (EqualsNoCase(charset, "utf8") || EqualsNoCase(charset, "utf-8"));
  if (L.Telnet) {
    L.Tn = telnet_init(TelnetOptions, TelnetEvent, 0, nullptr);
    if (!L.Tn) return false;
    // Until the peer agrees to binary, a bare CR goes out as CR NUL.
    L.BinaryOut = !offer;
  }
  L.Configured = true;
  Acquire();
  L.Open = true;
  if (offer) {
    telnet_negotiate(L.Tn, TELNET_WILL, TELNET_TELOPT_ECHO);
    telnet_negotiate(L.Tn, TELNET_WILL, TELNET_TELOPT_SGA);
    telnet_negotiate(L.Tn, TELNET_WILL, TELNET_TELOPT_BINARY);
    telnet_negotiate(L.Tn, TELNET_DO, TELNET_TELOPT_BINARY);
    PushOut();
  }
  return true;
}

}  // namespace

// ---- the in-memory test line --------------------------------------------------

void LineOpenTestDouble() {
  ForgetLine();
  Test = TestLine{};
  Test.Open = true;
}
std::string LineTakeSent() {
  std::string s;
  s.swap(Test.Sent);
  return s;
}
void LineFeedReceived(std::string_view bytes) { Test.Received.append(bytes); }
void LineSetTestCarrier(bool present) { Test.Carrier = present; }
std::string LineTakeControls() {
  std::string s;
  s.swap(Test.Controls);
  return s;
}

// ---- the line -----------------------------------------------------------------

bool LineOpen(std::uint16_t port) {
  if (Test.Open) return true;
  if (L.Open) return true;
  if (L.Configured) {
    if (!L.HungUp) Acquire();
    L.Open = true;
    return true;
  }
  // Writing to a line whose reader has gone is carrier loss, never a signal.
  struct sigaction old{};
  if (sigaction(SIGPIPE, nullptr, &old) == 0 && old.sa_handler == SIG_DFL) signal(SIGPIPE, SIG_IGN);
  if (!Configure(port)) {
    ForgetLine();
    return false;
  }
  AddExitCleanup(LineAtExit);
  return true;
}

void LineClose() {
  if (Test.Open || !L.Open) return;
  // Everything queued reaches the kernel before an external program takes over.
  while (L.TxHead < L.TxTail && CarrierNow()) {
    PushOut();
    if (L.TxHead < L.TxTail) WaitWritable(WaitSliceMs);
  }
  if (!L.HungUp) Release();
  L.Open = false;
}

bool LineIsOpen() { return Test.Open || L.Open; }

std::uint16_t LineStatus(bool askAllSent) {
  if (Test.Open) {
    std::uint16_t s = LineAllSent;
    if (Test.Carrier) s |= LineCarrier;
    if (Test.ReadPos < Test.Received.size()) s |= LineInputWaiting;
    return s;
  }
  if (!L.Open) return 0;
  Refresh(askAllSent);
  std::uint16_t s = 0;
  if (CarrierNow()) s |= LineCarrier;
  if (L.RxHead < L.RxTail) s |= LineInputWaiting;
  if (askAllSent) {
    PushOut();
    if (L.TxHead == L.TxTail && (L.HungUp || L.OutFd < 0 || L.Procs->OutQueue(L.OutFd) == 0)) s |= LineAllSent;
  }
  return s;
}

void LineSend(std::uint8_t byte) {
  if (Test.Open) {
    if (Test.Carrier) Test.Sent.push_back(static_cast<char>(byte));
    return;
  }
  if (!L.Telnet && !L.Utf8 && L.Open && L.TxTail < TxSize && CarrierNow()) {
    L.Tx[L.TxTail++] = byte;
    return;
  }
  LineSendBlock(&byte, 1);
}

void LineSendBlock(const std::uint8_t* bytes, std::size_t count) {
  if (Test.Open) {
    if (Test.Carrier) Test.Sent.append(reinterpret_cast<const char*>(bytes), count);
    return;
  }
  if (!L.Open || !CarrierNow()) return;
  if (!L.Telnet && !L.Utf8) {
    if (count <= TxSize - L.TxTail) {
      std::memcpy(L.Tx + L.TxTail, bytes, count);
      L.TxTail += count;
      return;
    }
    TxAppendWire(bytes, count);
    return;
  }
  if (L.Telnet && !L.Utf8 && L.BinaryOut) {
    // Nothing to translate: libtelnet only doubles the IAC bytes, so a block
    // without one goes straight into the transmit buffer.
    if (std::memchr(bytes, TELNET_IAC, count) == nullptr) TxAppendWire(bytes, count);
    else telnet_send(L.Tn, reinterpret_cast<const char*>(bytes), count);
    return;
  }
  std::uint8_t stage[StageSize];
  while (count > 0 && CarrierNow()) {
    std::size_t n = Stage(bytes, count, stage);
    SendWire(stage, n);
  }
}

int LineReceive() {
  if (Test.Open) {
    if (Test.ReadPos >= Test.Received.size()) return -1;
    return static_cast<std::uint8_t>(Test.Received[Test.ReadPos++]);
  }
  if (!L.Open) return -1;
  if (L.RxHead == L.RxTail) Refresh(true);
  if (L.RxHead == L.RxTail) return -1;
  return L.Rx[L.RxHead++];
}

void LineFlush() {
  if (Test.Open || !L.Open) return;
  PushOut();
  L.ForceRefresh = true;
}

void LinePurgeOutput() {
  if (Test.Open) {
    Test.Controls += "purge;";
    return;
  }
  if (!L.Open) return;
  if (!L.HungUp && L.OutFd >= 0 && isatty(L.OutFd)) {
    // A terminal drops its unsent output too, wherever that cuts.
    L.TxHead = L.TxTail = 0;
    L.Procs->PurgeKernel(L.OutFd);
    L.Unit = UnitState::Plain;
    return;
  }
  // The kernel keeps what it has, so the rest of a telnet command or UTF-8
  // character it holds the start of stays: the peer never reads the next
  // byte as part of it.
  std::size_t keep = 0;
  if (L.Telnet) {
    UnitState saved = L.Unit;
    while (L.Unit != UnitState::Plain && L.TxHead + keep < L.TxTail) {
      TrackUnits(L.Tx + L.TxHead + keep, 1);
      ++keep;
    }
    L.Unit = saved;
  }
  if (L.Utf8)
    while (L.TxHead + keep < L.TxTail && (L.Tx[L.TxHead + keep] & 0xC0) == 0x80) ++keep;
  L.TxTail = L.TxHead + keep;
}

void LineBreak(bool on) {
  if (Test.Open) {
    Test.Controls += on ? "break on;" : "break off;";
    return;
  }
  if (!L.Open || L.HungUp) return;
  PushOut();
  L.Procs->Break(L.OutFd, on);
}

void LineSetDtr(bool on) {
  if (Test.Open) {
    Test.Controls += on ? "dtr on;" : "dtr off;";
    if (!on) Test.Carrier = false;
    return;
  }
  if (!L.Configured || L.HungUp) return;
  if (L.Procs->Kind == LineKind::Serial) {
    int bits = TIOCM_DTR;
    if (on) {
      L.Procs->RaiseDtr(L.InFd);
    } else {
      ioctl(L.InFd, TIOCMBIC, &bits);
      L.TxHead = L.TxTail = 0;
    }
    L.DtrDown = !on;
    return;
  }
  if (on) return;
  // Every other line is hung up for good: given back as found, then shut.
  L.TxHead = L.TxTail = 0;
  if (L.Open) Release();
  if (L.IsSocket) shutdown(L.OutFd, SHUT_RDWR);
  if (L.Procs->Kind == LineKind::Stdio) {
    // Standard input and output stay valid descriptors (on /dev/null), so
    // nothing the door opens later can take their numbers.
    int null = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null >= 0) {
      dup2(null, STDIN_FILENO);
      dup2(null, STDOUT_FILENO);
      close(null);
    } else {
      close(STDIN_FILENO);
      close(STDOUT_FILENO);
    }
  } else {
    close(L.InFd);
  }
  L.InFd = L.OutFd = -1;
  L.OwnFd = false;
  L.HungUp = true;
  LoseCarrier();
}

void LineWaitOutput(int ms) {
  if (Test.Open || !L.Open || !CarrierNow()) return;
  PushOut();
  if (!CarrierNow()) return;
  WaitWritable(ms);
}

int LineInputFd() {
  if (Test.Open || !L.Open || !CarrierNow()) return -1;
  // With the receive buffer full the kernel keeps the rest; a poll on it
  // would only wake at once.
  if (RxSize - (L.RxTail - L.RxHead) < ReadChunk) return -1;
  return L.InFd;
}

void LineInputPolled(bool ready) {
  if (Test.Open || !L.Open || L.HungUp) return;
  if (ready) {
    L.ForceRefresh = true;
    return;
  }
  // The poll was the fresh look at the kernel that a flush asks for; only
  // modem lines still have their DCD to ask.
  L.ForceRefresh = false;
  L.LastRefresh = CoarseNow();
  L.Calls = 0;  // an idle wake-up's few status reads never come to a read
  L.ModemDcd = L.Procs->ModemCarrier(L.InFd) != 0;
}

int LineDeviceFd() { return !Test.Open && L.Configured ? L.InFd : -1; }

bool LineIsStdio() { return !Test.Open && L.Configured && L.Procs->Kind == LineKind::Stdio; }

bool LineUsesStdio() {
  const char* spec = std::getenv("KESTRA_LINE");
  return spec && std::strcmp(spec, "stdio") == 0;
}

int LineSettingFd() {
  const char* spec = std::getenv("KESTRA_LINE");
  if (!spec) return -1;
  int fd = -1;
  if (std::strncmp(spec, "fd:", 3) == 0 && ParseFd(spec + 3, fd)) return fd;
  if (std::strncmp(spec, "telnet-fd:", 10) == 0 && ParseFd(spec + 10, fd)) return fd;
  return -1;
}

std::uint64_t LineWriteCalls() { return L.Writes; }

void LineReset() {
  ForgetLine();
  Test = TestLine{};
  L.Writes = 0;
}
