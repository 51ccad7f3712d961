// The caller's line: one back-end (stdio, an inherited descriptor, a serial
// device, or the in-memory test line) behind LineProcs. On a descriptor,
// telnet and the UTF-8 translation are layered on the byte stream, with a
// transmit buffer of our own and a receive buffer of decoded bytes. Carrier
// is a cached state kept up to date by reads, writes, waits and SIGHUP, so
// that a status read costs no system call per byte.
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

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "runtime/host/clock.h"
#include "runtime/host/console.h"
#include "runtime/host/exit.h"
#include "runtime/host/line_codec.h"
#include "runtime/host/monotonic.h"
#include "runtime/host/screen.h"
#include "runtime/host/settings.h"

[[maybe_unused]] constexpr std::uint16_t KestraModule = 0x0003;

namespace {

constexpr std::size_t TxSize = 65536;
constexpr std::size_t RxSize = 16384;
constexpr std::size_t ReadChunk = 4096;
constexpr std::size_t StageSize = 4096;
constexpr int WaitSliceMs = 100;
// How long a caller's telnet client gets to answer the door's offers before
// the first byte of the session goes out; one that stays silent gets NVT rules.
constexpr int NegotiateMs = 1000;
// After the door's FIN, how long the caller's late input is read and dropped
// while its client closes too.
constexpr int LingerMs = 250;
// A wait that no supervision serves gives up after the line took nothing for this long.
constexpr std::uint32_t StuckTicks = (2000 + 54) / 55;

constexpr std::uint8_t Cr = 13;
constexpr std::uint8_t Lf = 10;

enum class LineKind { Stdio, Fd, Serial, Test };

// One kind of line. The operations carry the Line* calls of an open line
// (SetDtr: of a known one); the lines on a descriptor share theirs, as
// reading and writing are the same for all (non-blocking descriptors), and
// differ in the controls around them below. The test line has no
// descriptor and so no controls.
struct LineProcs {
  LineKind Kind;
  std::uint16_t (*Status)(bool askAllSent);
  void (*Send)(std::uint8_t byte);
  void (*SendBlock)(const std::uint8_t* bytes, std::size_t count);
  int (*Receive)();
  void (*Flush)();
  void (*PurgeOutput)();
  void (*SetBreak)(bool on);
  void (*SetDtr)(bool on);
  bool (*WaitOutput)(int ms);
  void (*Close)();
  int (*InputFd)();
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

// A compressed stream the client started although the door never offered one.
// While it runs, nothing the client sends is a key. Once it cannot be inflated
// (libtelnet built without zlib, or bytes that are no zlib stream), where it
// would end is unknowable: everything the client sends for the rest of the
// call is read and dropped, telnet commands included.
enum class ClientStream : std::uint8_t {
  Plain,
  Starting,   // IAC SB COMPRESS2 IAC SE seen, libtelnet has not begun to inflate
  Inflating,  // libtelnet inflates; its output is dropped until the stream ends
  Broken,     // for good
};

struct LineState {
  const LineProcs* Procs = nullptr;
  bool Configured = false;  // descriptors known (stays so across LineClose)
  bool Open = false;
  bool OwnFd = false;  // we opened the descriptor (serial device, accepted socket)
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
  bool HungUp = false;  // we hung up a line that cannot be raised again
  bool ModemDcd = true;
  bool ForceRefresh = true;
  long LastRefresh = -1;
  unsigned Calls = 0;

  // TCP keep-alive and user time-out as we found them on an inherited socket.
  int DeadPeerSeconds = 0;
  bool PeerOptionsSaved = false;
  int SavedKeepAlive = 0, SavedKeepIdle = 0, SavedKeepInterval = 0, SavedKeepCount = 0;
  unsigned SavedUserTimeout = 0;

  bool Telnet = false;
  bool Utf8 = false;
  bool AutoCharset = false;  // KESTRA_LINE_CHARSET=auto: the client's terminal type decides
  telnet_t* Tn = nullptr;
  // While the door waits for the answers to its offers: a second parser that
  // only reports the client's negotiation (refusals included), and the answers
  // still missing.
  telnet_t* Watch = nullptr;
  unsigned Awaited = 0;
  bool SkipSub = false;  // the rest of a sub-negotiation libtelnet gave up on
  ClientStream Compressed = ClientStream::Plain;
  bool BinaryOut = true;  // CR goes out bare (else as CR NUL)
  bool PendingCr = false;
  bool LastInCr = false;
  linecodec::Utf8Decoder Decoder;
  UnitState Unit = UnitState::Plain;

  std::size_t TxHead = 0, TxTail = 0;
  std::size_t RxHead = 0, RxTail = 0;
  std::uint64_t Writes = 0;
  std::string Failure;  // why the last open failed, for the sysop (kept past ForgetLine)
  std::uint8_t Tx[TxSize];
  std::uint8_t Rx[RxSize];
};
LineState L;

// How long waits on the line may last: the supervision they run, the limit
// of a call that is ending, and when the line last got rid of output.
struct WaitState {
  bool (*Proc)() = nullptr;
  bool InProc = false;
  bool Limited = false;
  std::uint32_t LimitFrom = 0;
  std::uint32_t LimitTicks = 0;
  std::uint32_t TakenAt = 0;    // ticks when the kernel or the peer last took bytes
  std::size_t KernelQueue = 0;  // the kernel's queue at the last look
  bool GaveUp = false;          // the transmit under way gave a wait up
};
WaitState Waits;

// One transmit call: once a wait of it is given up, the rest of it is dropped
// without waiting again; a transmit made inside the wait (by the supervision)
// leaves the outer one's state alone.
struct TransmitScope {
  bool Outer = Waits.GaveUp;
  TransmitScope() { Waits.GaveUp = false; }
  ~TransmitScope() { Waits.GaveUp = Outer; }
  TransmitScope(const TransmitScope&) = delete;
  TransmitScope& operator=(const TransmitScope&) = delete;
};

// The in-memory test line's state.
struct TestLine {
  bool Carrier = true;
  bool Stuck = false;
  std::string Held;  // sent while stuck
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

std::uint16_t DescriptorStatus(bool askAllSent);
void DescriptorSend(std::uint8_t byte);
void DescriptorSendBlock(const std::uint8_t* bytes, std::size_t count);
int DescriptorReceive();
void DescriptorFlush();
void DescriptorPurgeOutput();
void DescriptorBreak(bool on);
void DescriptorSetDtr(bool on);
bool DescriptorWaitOutput(int ms);
void DescriptorClose();
int DescriptorInputFd();

// The lines on a descriptor: the same operations, their own controls.
constexpr LineProcs DescriptorProcs(LineKind kind, void (*brk)(int, bool), int (*modemCarrier)(int),
                                    void (*raiseDtr)(int)) {
  return LineProcs{
      .Kind = kind,
      .Status = DescriptorStatus,
      .Send = DescriptorSend,
      .SendBlock = DescriptorSendBlock,
      .Receive = DescriptorReceive,
      .Flush = DescriptorFlush,
      .PurgeOutput = DescriptorPurgeOutput,
      .SetBreak = DescriptorBreak,
      .SetDtr = DescriptorSetDtr,
      .WaitOutput = DescriptorWaitOutput,
      .Close = DescriptorClose,
      .InputFd = DescriptorInputFd,
      .OutQueue = KernelOutQueue,
      .PurgeKernel = FlushTerminalOutput,
      .Break = brk,
      .ModemCarrier = modemCarrier,
      .RaiseDtr = raiseDtr,
  };
}

constexpr LineProcs StdioProcs = DescriptorProcs(LineKind::Stdio, NoBreak, NoModemLines, NoDtr);
constexpr LineProcs FdProcs = DescriptorProcs(LineKind::Fd, NoBreak, NoModemLines, NoDtr);
constexpr LineProcs SerialProcs = DescriptorProcs(LineKind::Serial, SerialBreak, SerialDcd, SerialRaiseDtr);

// ---- descriptors ------------------------------------------------------------

bool SameTerminal(int a, int b) {
  struct stat sa {
  }, sb{};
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

// At once (now) when hanging up: a drain would wait on a caller who reads nothing.
void GiveTerminal(int fd, bool& saved, const termios& original, bool now) {
  if (!saved) return;
  termios back = original;
  if (L.Procs->Kind == LineKind::Serial) back.c_cflag &= ~static_cast<tcflag_t>(HUPCL);
  // At the end of a call the drain has had its time: a terminal that still
  // holds output (flow held off) would keep TCSADRAIN waiting for ever.
  bool ending = Waits.Limited;
  if (ending && L.Procs->OutQueue(fd) > 0) L.Procs->PurgeKernel(fd);
  tcsetattr(fd, now || ending ? TCSANOW : TCSADRAIN, &back);
  saved = false;
}

// A caller whose connection vanished without a word (a dropped NAT entry, a
// pulled cable) must not hold the node for hours. Keep-alive probes find such
// a peer while the door waits for a key; TCP_USER_TIMEOUT ends the connection
// when sent data stays unacknowledged (or the peer's window shut) that long.
// The kernel then reports an error, which is carrier loss.
void WatchPeer() {
  int seconds = L.DeadPeerSeconds;
  int protocol = 0;
  socklen_t len = sizeof protocol;
  if (!L.IsSocket || seconds <= 0 || getsockopt(L.OutFd, SOL_SOCKET, SO_PROTOCOL, &protocol, &len) != 0 ||
      protocol != IPPROTO_TCP)
    return;
  int fd = L.OutFd;
  if (!L.OwnFd && !L.PeerOptionsSaved) {
    // An inherited socket goes back to its owner as it came.
    socklen_t n = sizeof(int);
    getsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &L.SavedKeepAlive, &n);
    n = sizeof(int);
    getsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &L.SavedKeepIdle, &n);
    n = sizeof(int);
    getsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &L.SavedKeepInterval, &n);
    n = sizeof(int);
    getsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &L.SavedKeepCount, &n);
    n = sizeof(unsigned);
    getsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &L.SavedUserTimeout, &n);
    L.PeerOptionsSaved = true;
  }
  // With a user time-out the kernel gives up once that much time has passed
  // since the peer was last heard and a probe went unanswered, so the first
  // probe goes out well before it.
  int on = 1;
  int idle = seconds / 3 > 0 ? seconds / 3 : 1;
  int interval = seconds / 6 > 0 ? seconds / 6 : 1;
  int count = seconds / interval + 1;
  if (count > 127) count = 127;
  unsigned timeoutMs = static_cast<unsigned>(seconds) * 1000u;
  setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count);
  setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &timeoutMs, sizeof timeoutMs);
}

void UnwatchPeer() {
  if (!L.PeerOptionsSaved) return;
  int fd = L.OutFd;
  setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &L.SavedKeepAlive, sizeof(int));
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &L.SavedKeepIdle, sizeof(int));
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &L.SavedKeepInterval, sizeof(int));
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &L.SavedKeepCount, sizeof(int));
  setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &L.SavedUserTimeout, sizeof(unsigned));
  L.PeerOptionsSaved = false;
}

// Release for a crash, with async-signal-safe calls only: no wait for the
// output to drain, the terminals and descriptor flags simply put back.
void ReleaseOnFatal() {
  bool serial = L.Procs && L.Procs->Kind == LineKind::Serial;
  for (int i = 0; i < 2; ++i) {
    bool saved = i == 0 ? L.OutTermSaved : L.InTermSaved;
    if (!saved) continue;
    termios back = i == 0 ? L.OutTerm : L.InTerm;
    if (serial) back.c_cflag &= ~static_cast<tcflag_t>(HUPCL);
    tcsetattr(i == 0 ? L.OutFd : L.InFd, TCSANOW, &back);
  }
  if (L.OutFd != L.InFd && L.SavedOutFlags != -1) fcntl(L.OutFd, F_SETFL, L.SavedOutFlags);
  if (L.SavedInFlags != -1) fcntl(L.InFd, F_SETFL, L.SavedInFlags);
}

// Makes the descriptors ours for a while: non-blocking, terminals raw.
void Acquire() {
  AddFatalRestore(ReleaseOnFatal);
  L.SavedInFlags = fcntl(L.InFd, F_GETFL);
  if (L.SavedInFlags != -1) fcntl(L.InFd, F_SETFL, L.SavedInFlags | O_NONBLOCK);
  if (L.OutFd != L.InFd) {
    L.SavedOutFlags = fcntl(L.OutFd, F_GETFL);
    if (L.SavedOutFlags != -1) fcntl(L.OutFd, F_SETFL, L.SavedOutFlags | O_NONBLOCK);
  }
  TakeTerminal(L.InFd, L.InTermSaved, L.InTerm);
  if (L.OutFd != L.InFd && !(L.InTermSaved && SameTerminal(L.InFd, L.OutFd)))
    TakeTerminal(L.OutFd, L.OutTermSaved, L.OutTerm);
  WatchPeer();
  L.ForceRefresh = true;
}

// Gives the descriptors back as we found them, open and inheritable.
void Release(bool now = false) {
  if (L.InFd < 0) return;
  UnwatchPeer();
  if (L.OutFd != L.InFd) GiveTerminal(L.OutFd, L.OutTermSaved, L.OutTerm, now);
  GiveTerminal(L.InFd, L.InTermSaved, L.InTerm, now);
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

// Asked several times for every block sent, so it is kept inline.
[[gnu::always_inline]] inline bool CarrierNow() {
  if (HangupSignalled) [[unlikely]] LoseCarrier();
  return L.Open && L.PeerThere && !L.DtrDown && !L.HungUp && L.ModemDcd;
}

// ---- waits ------------------------------------------------------------------

std::uint32_t TicksSince(std::uint32_t from) { return TicksBetween(from, ClockTicks()); }

bool LimitPassed() { return Waits.Limited && TicksSince(Waits.LimitFrom) >= Waits.LimitTicks; }

bool LineStuck() { return TicksSince(Waits.TakenAt) >= StuckTicks; }

void NoteTaken() { Waits.TakenAt = ClockTicks(); }

// A drain pushes nothing itself: the kernel's queue going down is the peer taking data.
void NoteKernelQueue() {
  if (L.OutFd < 0 || L.HungUp) return;
  std::size_t queued = L.Procs->OutQueue(L.OutFd);
  if (queued < Waits.KernelQueue) NoteTaken();
  Waits.KernelQueue = queued;
}

// Runs the supervision of a wait; false when none could (it runs further up
// already, or the watch is busy). With none installed the carrier watch alone
// serves the wait, as it did a FOSSIL's waiting transmit.
bool SuperviseWait() {
  if (!Waits.Proc) return true;
  if (Waits.InProc) return false;
  Waits.InProc = true;
  bool served = Waits.Proc();
  Waits.InProc = false;
  return served;
}

// A wait goes on unless the ending call's time is up, or no supervision
// served it and the line has taken nothing for a while.
bool WaitGoesOn(bool served) { return !LimitPassed() && (served || !LineStuck()); }

// Whether a wait may block at all: a nested one on a line that takes nothing does not.
bool MayWait() { return !LimitPassed() && !(Waits.InProc && LineStuck()); }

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
      NoteTaken();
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
// push), watching the carrier (a hang-up ends the wait) and keeping the
// call's supervision going. False when the wait is to be given up.
bool WaitWritable(int ms) {
  if (!MayWait()) return false;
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
  NoteKernelQueue();
  return WaitGoesOn(SuperviseWait());
}

std::size_t TxFree() { return TxSize - (L.TxTail - L.TxHead); }

// Makes room for need bytes at the end of the buffer, waiting for the kernel
// when it is full. Returns false when the carrier went meanwhile or the wait
// was given up (the bytes are then dropped).
bool MakeRoom(std::size_t need) {
  while (CarrierNow() && !Waits.GaveUp) {
    if (TxSize - L.TxTail >= need) return true;
    if (TxFree() >= need && L.TxHead > 0) {
      std::memmove(L.Tx, L.Tx + L.TxHead, L.TxTail - L.TxHead);
      L.TxTail -= L.TxHead;
      L.TxHead = 0;
      return true;
    }
    PushOut();
    if (TxFree() >= need) continue;
    if (!WaitWritable(WaitSliceMs)) Waits.GaveUp = true;
  }
  return false;
}

// Room for need bytes behind the buffered ones, for a caller who is there:
// the sends' short way, before MakeRoom's waits.
[[gnu::always_inline]] inline bool RoomBehind(std::size_t need) {
  return need <= TxSize - L.TxTail && CarrierNow() && !Waits.GaveUp;
}

// Queues wire bytes (already escaped and translated).
void TxAppendWire(const std::uint8_t* p, std::size_t n) {
  // What fits behind the buffered bytes goes in at once.
  if (RoomBehind(n)) {
    std::memcpy(L.Tx + L.TxTail, p, n);
    L.TxTail += n;
    return;
  }
  while (n > 0) {
    std::size_t piece = n < StageSize ? n : StageSize;
    if (!MakeRoom(piece)) return;
    std::memcpy(L.Tx + L.TxTail, p, piece);
    L.TxTail += piece;
    p += piece;
    n -= piece;
  }
}

// Copies the bytes behind the buffered ones, each IAC twice, in one pass;
// the buffer has room for twice the bytes and sixteen more (a piece is
// stored whole before an IAC in it is known).
void TxAppendDoublingIac(const std::uint8_t* p, std::size_t n) {
  std::uint8_t* out = L.Tx + L.TxTail;
  std::size_t i = 0;
#if defined(__SSE2__)
  const __m128i iacs = _mm_set1_epi8(static_cast<char>(TELNET_IAC));
  auto load = [](const std::uint8_t* at) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at)); };
  auto iacsIn = [&iacs](__m128i v) { return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, iacs))); };
  while (i + 16 <= n) {
    __m128i v = load(p + i);
    unsigned found = iacsIn(v);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), v);
    if (found == 0) {
      i += 16;
      out += 16;
      continue;
    }
    // Through the first IAC, then the IAC again over what was stored behind it.
    std::size_t through = static_cast<unsigned>(__builtin_ctz(found)) + 1;
    out += through;
    *out++ = TELNET_IAC;
    i += through;
  }
  // The last sixteen bytes stored again at their places, when none of them is
  // an IAC (the places of the earlier ones then hold).
  if (i < n && n >= 16) {
    __m128i v = load(p + n - 16);
    if (iacsIn(v) == 0) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + (n - i) - 16), v);
      out += n - i;
      i = n;
    }
  }
#endif
  for (; i < n; ++i) {
    *out++ = p[i];
    if (p[i] == TELNET_IAC) *out++ = TELNET_IAC;
  }
  L.TxTail = static_cast<std::size_t>(out - L.Tx);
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

// Answers the door waits for after its offers (bits of LineState::Awaited).
constexpr unsigned AwaitEcho = 1, AwaitSga = 2, AwaitBinaryUs = 4, AwaitBinaryHim = 8, AwaitTtype = 16,
                   AwaitTtypeName = 32;

void TelnetEvent(telnet_t*, telnet_event_t* ev, void*) {
  switch (ev->type) {
    case TELNET_EV_DATA:
      // Bytes of a broken sub-negotiation or of an unasked-for compressed
      // stream are protocol, never the caller's keys.
      if (L.SkipSub || L.Compressed != ClientStream::Plain) break;
      Cooked(reinterpret_cast<const std::uint8_t*>(ev->data.buffer), ev->data.size);
      break;
    case TELNET_EV_SEND: TxAppendWire(reinterpret_cast<const std::uint8_t*>(ev->data.buffer), ev->data.size); break;
    case TELNET_EV_DO:
      if (ev->neg.telopt == TELNET_TELOPT_BINARY) L.BinaryOut = true;
      break;
    case TELNET_EV_DONT:
      if (ev->neg.telopt == TELNET_TELOPT_BINARY) L.BinaryOut = false;
      break;
    case TELNET_EV_WILL:
      if (ev->neg.telopt == TELNET_TELOPT_TTYPE && L.AutoCharset && L.Watch) telnet_ttype_send(L.Tn);
      break;
    case TELNET_EV_TTYPE:
      // Only the first name, and only before the session's first byte.
      if (ev->ttype.cmd == TELNET_TTYPE_IS && L.AutoCharset && (L.Awaited & AwaitTtypeName)) {
        L.Utf8 = ev->ttype.name && linecodec::TerminalTakesUtf8(ev->ttype.name);
        L.Awaited &= ~AwaitTtypeName;
      }
      break;
    case TELNET_EV_IAC:
      if (ev->iac.cmd == TELNET_SE) L.SkipSub = false;
      break;
    case TELNET_EV_WARNING:
    case TELNET_EV_ERROR:
      // A sub-negotiation too long for libtelnet's buffer: it stops collecting
      // and would pass the rest on as data, up to the IAC SE that ends it.
      if (ev->error.func && std::strcmp(ev->error.func, "_buffer_byte") == 0) L.SkipSub = true;
      // The client's compressed stream could not be inflated (the one error
      // telnet_recv raises) or started (a second start inside a running
      // stream is no harm): libtelnet gives it up and would take the bytes
      // behind it as plain. Told by the function, as libtelnet leaves the
      // error code unset.
      if (ev->error.func &&
          (std::strcmp(ev->error.func, "telnet_recv") == 0 ||
           (std::strcmp(ev->error.func, "_init_zlib") == 0 && L.Compressed != ClientStream::Inflating)))
        L.Compressed = ClientStream::Broken;
      break;
    case TELNET_EV_SUBNEGOTIATION:
      if (ev->sub.telopt == TELNET_TELOPT_COMPRESS2 && L.Compressed == ClientStream::Plain)
        L.Compressed = ClientStream::Starting;
      break;
    case TELNET_EV_COMPRESS:
      // The door never offers compression, so a client that starts it is
      // refused: what libtelnet inflates is dropped until the stream ends.
      if (L.Compressed == ClientStream::Broken) break;
      if (ev->compress.state != 0) L.Compressed = ClientStream::Inflating;
      else if (L.Compressed == ClientStream::Inflating) L.Compressed = ClientStream::Plain;
      break;
    default:
      // Other commands and sub-negotiations are taken out of the input;
      // libtelnet has already answered what needs an answer.
      break;
  }
}

// The second parser's report: which of the door's offers the client answered.
void WatchEvent(telnet_t*, telnet_event_t* ev, void*) {
  struct Answer {
    telnet_event_type_t Type;
    unsigned char Option;
    unsigned Awaited;
  };
  static constexpr Answer Answers[] = {
      {TELNET_EV_DO, TELNET_TELOPT_ECHO, AwaitEcho},
      {TELNET_EV_DONT, TELNET_TELOPT_ECHO, AwaitEcho},
      {TELNET_EV_DO, TELNET_TELOPT_SGA, AwaitSga},
      {TELNET_EV_DONT, TELNET_TELOPT_SGA, AwaitSga},
      {TELNET_EV_DO, TELNET_TELOPT_BINARY, AwaitBinaryUs},
      {TELNET_EV_DONT, TELNET_TELOPT_BINARY, AwaitBinaryUs},
      {TELNET_EV_WILL, TELNET_TELOPT_BINARY, AwaitBinaryHim},
      {TELNET_EV_WONT, TELNET_TELOPT_BINARY, AwaitBinaryHim},
      {TELNET_EV_WILL, TELNET_TELOPT_TTYPE, AwaitTtype},
      {TELNET_EV_WONT, TELNET_TELOPT_TTYPE, AwaitTtype},
  };
  for (const Answer& a : Answers) {
    if (ev->type != a.Type || ev->neg.telopt != a.Option || !(L.Awaited & a.Awaited)) continue;
    L.Awaited &= ~a.Awaited;
    // A client that will tell its terminal type is asked for it (the main parser sends the request).
    if (a.Awaited == AwaitTtype && a.Type == TELNET_EV_WILL) L.Awaited |= AwaitTtypeName;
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
    if (L.Compressed == ClientStream::Broken) return;
    if (L.Watch) telnet_recv(L.Watch, reinterpret_cast<const char*>(raw), static_cast<std::size_t>(n));
    if (!L.Telnet) {
      Cooked(raw, static_cast<std::size_t>(n));
      return;
    }
    telnet_recv(L.Tn, reinterpret_cast<const char*>(raw), static_cast<std::size_t>(n));
    // A stream libtelnet did not begin to inflate along with its start never will be.
    if (L.Compressed == ClientStream::Starting) L.Compressed = ClientStream::Broken;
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
  long now = CoarseMonotonicMs();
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

int AcceptSeconds() { return Settings().AcceptSeconds; }

// Notes why the line did not open: the setting as given, then the cause.
bool Fail(const std::string& why) {
  const LineSettingValue& spec = Settings().Line;
  L.Failure =
      spec.Form == LineForm::Default ? why + " (KESTRA_LINE is unset)" : "KESTRA_LINE=" + spec.Text + ": " + why;
  return false;
}
int FailFd(const std::string& why) {
  Fail(why);
  return -1;
}

// Tells the sysop where the door waits for its caller and until when: on the
// local screen, and on standard error when there is no console. The time of
// day alone, with the date in front when the wait ends on a later day.
void TellWaiting(const std::string& where, int seconds) {
  std::time_t now = std::time(nullptr);
  std::time_t end = now + seconds;
  std::tm today{}, until{};
  localtime_r(&now, &today);
  localtime_r(&end, &until);
  bool sameDay = today.tm_year == until.tm_year && today.tm_yday == until.tm_yday;
  char when[32];
  std::strftime(when, sizeof when, sameDay ? "%H:%M:%S" : "%Y-%m-%d %H:%M:%S", &until);
  std::string text = "Waiting for a caller on " + where + " until " + when + "\r\n";
  ScreenWrite(text);
  ConsoleEchoToStderr(text.data(), text.size());
  ConsoleRefresh();
}

// Listens on HOST:PORT, takes exactly one caller and closes the listener.
int AcceptOneCaller(std::string host, const std::string& port) {
  if (host.empty()) host = "127.0.0.1";
  std::string where = (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" + port;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  int lookup = getaddrinfo(host.c_str(), port.c_str(), &hints, &found);
  if (lookup != 0 || !found) return FailFd("cannot listen on " + where + ": " + gai_strerror(lookup));
  // Non-blocking: a caller who gave up between poll and accept must not leave us in accept.
  int listener = socket(found->ai_family, found->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, found->ai_protocol);
  int one = 1;
  bool ok = listener >= 0 && setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) == 0 &&
            bind(listener, found->ai_addr, found->ai_addrlen) == 0 && listen(listener, 1) == 0;
  int err = errno;
  freeaddrinfo(found);
  if (!ok) {
    if (listener >= 0) close(listener);
    return FailFd("cannot listen on " + where + ": " + std::strerror(err));
  }
  int caller = -1;
  const std::int64_t start = MonotonicMs();
  long limitMs = AcceptSeconds() * 1000L;
  TellWaiting(where, AcceptSeconds());
  for (;;) {
    long waited = static_cast<long>(MonotonicMs() - start);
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
  else if (HangupSignalled) Fail("hung up (SIGHUP) while waiting for a caller");
  else Fail("no caller within " + std::to_string(AcceptSeconds()) + " s (KESTRA_ACCEPT_TIMEOUT)");
  return caller;
}

int OpenSerial(const char* path) {
  int fd;
  do fd = open(path, O_RDWR | O_NOCTTY | O_NONBLOCK);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) return FailFd("serial device " + std::string(path) + ": " + std::strerror(errno));
  if (!isatty(fd)) {
    close(fd);
    return FailFd("serial device " + std::string(path) + ": not a terminal");
  }
  return fd;
}

const telnet_telopt_t TelnetOptions[] = {
    {TELNET_TELOPT_ECHO, TELNET_WILL, TELNET_DONT},
    {TELNET_TELOPT_SGA, TELNET_WILL, TELNET_DO},
    {TELNET_TELOPT_BINARY, TELNET_WILL, TELNET_DO},
    {-1, 0, 0},
};
// The same, and the client may tell its terminal type (KESTRA_LINE_CHARSET=auto).
const telnet_telopt_t TelnetOptionsAskingType[] = {
    {TELNET_TELOPT_ECHO, TELNET_WILL, TELNET_DONT},
    {TELNET_TELOPT_SGA, TELNET_WILL, TELNET_DO},
    {TELNET_TELOPT_BINARY, TELNET_WILL, TELNET_DO},
    {TELNET_TELOPT_TTYPE, TELNET_WONT, TELNET_DO},
    {-1, 0, 0},
};

// The door as telnet server: its offers (character mode, no local echo,
// binary both ways, the terminal type when asked for), then a wait until the
// client has answered each, it hangs up, or the bound passes, so that the
// session's first byte already goes out under the agreed rules.
void Negotiate() {
  L.Watch = telnet_init(nullptr, WatchEvent, TELNET_FLAG_PROXY, nullptr);
  L.Awaited = AwaitEcho | AwaitSga | AwaitBinaryUs | AwaitBinaryHim | (L.AutoCharset ? AwaitTtype : 0);
  telnet_negotiate(L.Tn, TELNET_WILL, TELNET_TELOPT_ECHO);
  telnet_negotiate(L.Tn, TELNET_WILL, TELNET_TELOPT_SGA);
  telnet_negotiate(L.Tn, TELNET_WILL, TELNET_TELOPT_BINARY);
  telnet_negotiate(L.Tn, TELNET_DO, TELNET_TELOPT_BINARY);
  if (L.AutoCharset) telnet_negotiate(L.Tn, TELNET_DO, TELNET_TELOPT_TTYPE);
  long until = MonotonicMs() + NegotiateMs;
  while (L.Watch && L.Awaited != 0 && CarrierNow()) {
    PushOut();
    long left = until - MonotonicMs();
    // A client that fills the receive buffer meanwhile is not waited for.
    if (left <= 0 || RxRoom() < ReadChunk) break;
    pollfd p{L.InFd, POLLIN, 0};
    int r = poll(&p, 1, static_cast<int>(left));
    CheckSignals();
    if (r > 0) ReadInput();
  }
  PushOut();
  if (L.Watch) telnet_free(L.Watch);
  L.Watch = nullptr;
  L.Awaited = 0;
}

void ForgetLine() {
  if (L.Configured) {
    if (L.Open) Release();
    if (L.OwnFd && L.InFd >= 0) close(L.InFd);
  }
  if (L.Tn) telnet_free(L.Tn);
  if (L.Watch) telnet_free(L.Watch);
  L.Watch = nullptr;
  L.Awaited = 0;
  L.SkipSub = L.AutoCharset = false;
  L.Compressed = ClientStream::Plain;
  L.Procs = nullptr;
  L.Configured = L.Open = L.OwnFd = L.IsSocket = false;
  L.InFd = L.OutFd = -1;
  L.SavedInFlags = L.SavedOutFlags = -1;
  L.InTermSaved = L.OutTermSaved = false;
  L.PeerThere = true;
  L.DeadPeerSeconds = 0;
  L.PeerOptionsSaved = false;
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

// An orderly end of a socket connection: FIN after what was sent, then the
// caller's late input is read and dropped (briefly) until its client closes
// too. Unread input at close would make the kernel answer with a reset,
// which can cost the caller the text just sent.
void EndConnection(int fd) {
  shutdown(fd, SHUT_WR);
  long until = MonotonicMs() + LingerMs;
  for (;;) {
    char sink[4096];
    ssize_t n = recv(fd, sink, sizeof sink, MSG_DONTWAIT);
    if (n > 0 || (n < 0 && errno == EINTR)) continue;
    if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) return;  // closed, or gone
    long left = until - MonotonicMs();
    if (left <= 0 || HangupSignalled) return;
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left)) <= 0) return;
  }
}

void LineAtExit() {
  if (L.Open) {
    PushOut();
    // A connection the door accepted itself ends with the door, in order.
    if (L.OwnFd && L.IsSocket && !L.HungUp) EndConnection(L.OutFd);
    Release();
    L.Open = false;
  }
}

// Finds the line KESTRA_LINE names (port p's serial device when unset).
bool Configure(std::uint16_t port) {
  const HostSettings& settings = Settings();
  const LineSettingValue& spec = settings.Line;
  L.Failure.clear();
  bool offer = false;
  int fd = -1;
  if (spec.Form == LineForm::Stdio) {
    L.Procs = &StdioProcs;
    L.InFd = STDIN_FILENO;
    L.OutFd = STDOUT_FILENO;
    if (fcntl(STDIN_FILENO, F_GETFD) == -1 || fcntl(STDOUT_FILENO, F_GETFD) == -1)
      return Fail("standard input or output is not open");
  } else if (spec.Form == LineForm::Fd || spec.Form == LineForm::TelnetFd || spec.Form == LineForm::TelnetdFd) {
    // telnet-fd: the BBS has negotiated already; telnetd-fd: the door is the
    // telnet server on a socket inetd, systemd or socat handed over.
    L.Telnet = spec.Form != LineForm::Fd;
    offer = spec.Form == LineForm::TelnetdFd;
    fd = spec.Fd;
    if (fcntl(fd, F_GETFD) == -1) return Fail("descriptor " + std::to_string(fd) + " is not open");
    L.Procs = &FdProcs;
    L.InFd = L.OutFd = fd;
    int one = 1;
    if (offer) setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  } else if (spec.Form == LineForm::TelnetListen) {
    fd = AcceptOneCaller(spec.Host, spec.Port);
    if (fd < 0) return false;
    L.Procs = &FdProcs;
    L.InFd = L.OutFd = fd;
    L.OwnFd = true;
    L.Telnet = true;
    offer = true;
  } else if (spec.Form == LineForm::Invalid) {
    return Fail(spec.Problem);
  } else {
    std::string path = spec.Form == LineForm::Serial ? spec.Device : "/dev/ttyS" + std::to_string(port);
    fd = OpenSerial(path.c_str());
    if (fd < 0) return false;
    L.Procs = &SerialProcs;
    L.InFd = L.OutFd = fd;
    L.OwnFd = true;
  }
  int type = 0;
  socklen_t typeLen = sizeof type;
  L.IsSocket = getsockopt(L.OutFd, SOL_SOCKET, SO_TYPE, &type, &typeLen) == 0;
  L.DeadPeerSeconds = settings.DeadPeerSeconds;
  L.Utf8 = settings.Charset == LineCharset::Utf8;
  // Only a line the door negotiates can ask; every other one stays code page 437.
  L.AutoCharset = offer && settings.Charset == LineCharset::Auto;
  if (L.Telnet) {
    L.Tn = telnet_init(L.AutoCharset ? TelnetOptionsAskingType : TelnetOptions, TelnetEvent, 0, nullptr);
    if (!L.Tn) return Fail("the telnet library could not start");
    // Until the peer agrees to binary, a bare CR goes out as CR NUL.
    L.BinaryOut = !offer;
  }
  L.Configured = true;
  Acquire();
  L.Open = true;
  if (offer) Negotiate();
  return true;
}

// ---- the in-memory test line --------------------------------------------------

// Sent bytes collect until taken (held back while stuck), received bytes are
// fed in; purge, break and DTR are noted.
std::uint16_t TestStatus(bool) {
  std::uint16_t s = Test.Stuck && !Test.Held.empty() ? 0 : LineAllSent;
  if (Test.Carrier) s |= LineCarrier;
  if (Test.ReadPos < Test.Received.size()) s |= LineInputWaiting;
  return s;
}

void TestSend(std::uint8_t byte) {
  if (Test.Carrier) (Test.Stuck ? Test.Held : Test.Sent).push_back(static_cast<char>(byte));
}

void TestSendBlock(const std::uint8_t* bytes, std::size_t count) {
  if (Test.Carrier) (Test.Stuck ? Test.Held : Test.Sent).append(reinterpret_cast<const char*>(bytes), count);
}

int TestReceive() {
  if (Test.ReadPos >= Test.Received.size()) return -1;
  return static_cast<std::uint8_t>(Test.Received[Test.ReadPos++]);
}

void TestPurgeOutput() {
  Test.Controls += "purge;";
  Test.Held.clear();
}

void TestBreak(bool on) { Test.Controls += on ? "break on;" : "break off;"; }

void TestSetDtr(bool on) {
  Test.Controls += on ? "dtr on;" : "dtr off;";
  if (!on) Test.Carrier = false;
}

bool TestWaitOutput(int ms) {
  // The stuck test line: time passes on the clock, the supervision runs.
  if (!Test.Stuck || Test.Held.empty() || !Test.Carrier) return true;
  if (!MayWait()) return false;
  // Nothing to poll here: the wait is the clock's alone (a plain sleep, or
  // the test clock's time passing).
  ClockCountWait();
  CheckSignals();
  if (!ClockTestIdle(ms)) ClockSystemSleep(ms);
  return WaitGoesOn(SuperviseWait());
}

// Flushing has nothing to push and closing keeps the test line open.
void TestNothing() {}

int TestInputFd() { return -1; }

constexpr LineProcs TestProcs{
    .Kind = LineKind::Test,
    .Status = TestStatus,
    .Send = TestSend,
    .SendBlock = TestSendBlock,
    .Receive = TestReceive,
    .Flush = TestNothing,
    .PurgeOutput = TestPurgeOutput,
    .SetBreak = TestBreak,
    .SetDtr = TestSetDtr,
    .WaitOutput = TestWaitOutput,
    .Close = TestNothing,
    .InputFd = TestInputFd,
    // No descriptor: only the operations above are ever called.
    .OutQueue = nullptr,
    .PurgeKernel = nullptr,
    .Break = nullptr,
    .ModemCarrier = nullptr,
    .RaiseDtr = nullptr,
};

// ---- the lines on a descriptor ------------------------------------------------

void DescriptorClose() {
  // Everything queued reaches the kernel before an external program takes
  // over; at the end of a call whose caller takes nothing, the rest is dropped.
  while (L.TxHead < L.TxTail && CarrierNow()) {
    PushOut();
    if (L.TxHead < L.TxTail && !WaitWritable(WaitSliceMs)) L.TxHead = L.TxTail = 0;
  }
  if (!L.HungUp) Release();
  L.Open = false;
}

std::uint16_t DescriptorStatus(bool askAllSent) {
  // Between forced looks the kernel is looked at (and the clock read) only at
  // every 16th read; the others give the state as it stands.
  if (askAllSent || L.ForceRefresh || (++L.Calls & 15) == 0) Refresh(askAllSent);
  std::uint16_t s = 0;
  if (CarrierNow()) s |= LineCarrier;
  if (L.RxHead < L.RxTail) s |= LineInputWaiting;
  if (askAllSent) {
    PushOut();
    if (L.TxHead == L.TxTail && (L.HungUp || L.OutFd < 0 || L.Procs->OutQueue(L.OutFd) == 0)) s |= LineAllSent;
  }
  return s;
}

void DescriptorSend(std::uint8_t byte) {
  if (!L.Telnet && !L.Utf8 && L.Open && L.TxTail < TxSize && CarrierNow()) {
    L.Tx[L.TxTail++] = byte;
    return;
  }
  DescriptorSendBlock(&byte, 1);
}

void DescriptorSendBlock(const std::uint8_t* bytes, std::size_t count) {
  if (!L.Open || !CarrierNow()) return;
  TransmitScope transmit;
  if (!L.Telnet && !L.Utf8) {
    TxAppendWire(bytes, count);
    return;
  }
  if (L.Telnet && !L.Utf8 && L.BinaryOut) {
    // Nothing to translate, and the door never compresses what it sends:
    // a data IAC is only doubled, so the text goes straight into the
    // transmit buffer, each IAC once more behind it: at once when it fits,
    // else a stage at a time.
    if (RoomBehind(2 * count + 16)) {
      TxAppendDoublingIac(bytes, count);
      return;
    }
    while (count > 0) {
      std::size_t piece = count < StageSize ? count : StageSize;
      if (!MakeRoom(2 * piece + 16)) return;
      TxAppendDoublingIac(bytes, piece);
      bytes += piece;
      count -= piece;
    }
    return;
  }
  std::uint8_t stage[StageSize];
  while (count > 0 && CarrierNow() && !Waits.GaveUp) {
    std::size_t n = Stage(bytes, count, stage);
    SendWire(stage, n);
  }
}

int DescriptorReceive() {
  if (L.RxHead == L.RxTail) Refresh(true);
  if (L.RxHead == L.RxTail) return -1;
  return L.Rx[L.RxHead++];
}

void DescriptorFlush() {
  PushOut();
  L.ForceRefresh = true;
}

void DescriptorPurgeOutput() {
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

void DescriptorBreak(bool on) {
  if (L.HungUp) return;
  PushOut();
  L.Procs->Break(L.OutFd, on);
}

void DescriptorSetDtr(bool on) {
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
  // Every other line is hung up for good, but what the door wrote for the
  // caller goes first, as far as the kernel takes it now; then the
  // connection is ended in order, given back as found and closed.
  PushOut();
  L.TxHead = L.TxTail = 0;
  if (L.IsSocket) EndConnection(L.OutFd);
  if (L.Open) Release(true);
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

bool DescriptorWaitOutput(int ms) {
  if (!CarrierNow()) return true;
  PushOut();
  if (!CarrierNow()) return true;
  return WaitWritable(ms);
}

int DescriptorInputFd() {
  if (!CarrierNow()) return -1;
  // With the receive buffer full the kernel keeps the rest; a poll on it
  // would only wake at once.
  if (RxSize - (L.RxTail - L.RxHead) < ReadChunk) return -1;
  return L.InFd;
}

}  // namespace

void LineInputPolled(bool ready) {
  if (!L.Open || L.HungUp || L.Procs->Kind == LineKind::Test) return;
  if (ready) {
    L.ForceRefresh = true;
    return;
  }
  // The poll was the fresh look at the kernel that a flush asks for; only
  // modem lines still have their DCD to ask.
  L.ForceRefresh = false;
  L.LastRefresh = CoarseMonotonicMs();
  L.Calls = 0;  // an idle wake-up's few status reads never come to a read
  L.ModemDcd = L.Procs->ModemCarrier(L.InFd) != 0;
}

// ---- the in-memory test line's own calls -----------------------------------------

void LineOpenTestDouble() {
  ForgetLine();
  Test = TestLine{};
  L.Procs = &TestProcs;
  L.Open = true;
  // A new call: no limit on its waits yet (the installed supervision stays).
  Waits = WaitState{.Proc = Waits.Proc};
}
std::string LineTakeSent() {
  std::string s;
  s.swap(Test.Sent);
  return s;
}
void LineFeedReceived(std::string_view bytes) { Test.Received.append(bytes); }
void LineSetTestStuck(bool stuck) {
  if (stuck && !Test.Stuck) NoteTaken();
  if (!stuck) {
    Test.Sent += Test.Held;
    Test.Held.clear();
  }
  Test.Stuck = stuck;
}
void LineSetTestCarrier(bool present) { Test.Carrier = present; }
std::string LineTakeControls() {
  std::string s;
  s.swap(Test.Controls);
  return s;
}

// ---- the line -----------------------------------------------------------------
// Each call goes to the back-end the line was opened with.

bool LineOpen(std::uint16_t port) {
  if (L.Open) return true;
  if (L.Configured) {
    if (!L.HungUp) Acquire();
    L.Open = true;
    return true;
  }
  // Writing to a line whose reader has gone is carrier loss, never a signal.
  struct sigaction old {};
  if (sigaction(SIGPIPE, nullptr, &old) == 0 && old.sa_handler == SIG_DFL) signal(SIGPIPE, SIG_IGN);
  // Before the line is taken: a SIGTERM while the door negotiates gives it back too.
  AddExitCleanup(LineAtExit);
  if (!Configure(port)) {
    ForgetLine();
    return false;
  }
  return true;
}

void LineClose() {
  if (L.Open) L.Procs->Close();
}

bool LineIsOpen() { return L.Open; }

std::uint16_t LineStatus(bool askAllSent) { return L.Open ? L.Procs->Status(askAllSent) : 0; }

void LineSend(std::uint8_t byte) {
  if (L.Open) L.Procs->Send(byte);
}

void LineSendBlock(const std::uint8_t* bytes, std::size_t count) {
  if (L.Open) L.Procs->SendBlock(bytes, count);
}

int LineReceive() { return L.Open ? L.Procs->Receive() : -1; }

void LineFlush() {
  if (L.Open) L.Procs->Flush();
}

void LinePurgeOutput() {
  if (L.Open) L.Procs->PurgeOutput();
}

void LineBreak(bool on) {
  if (L.Open) L.Procs->SetBreak(on);
}

void LineSetDtr(bool on) {
  if (L.Procs) L.Procs->SetDtr(on);
}

bool LineWaitOutput(int ms) { return L.Open ? L.Procs->WaitOutput(ms) : true; }

void LineSetWaitProc(bool (*proc)()) { Waits.Proc = proc; }

void LineLimitWaits(int ms) {
  std::uint32_t ticks = ms > 0 ? static_cast<std::uint32_t>((ms + 54) / 55) : 0;
  if (Waits.Limited) {
    std::uint32_t spent = TicksSince(Waits.LimitFrom);
    std::uint32_t left = spent >= Waits.LimitTicks ? 0 : Waits.LimitTicks - spent;
    if (left <= ticks) return;
  }
  Waits.Limited = true;
  Waits.LimitFrom = ClockTicks();
  Waits.LimitTicks = ticks;
}

int LineInputFd() { return L.Open ? L.Procs->InputFd() : -1; }

int LineDeviceFd() { return L.Configured ? L.InFd : -1; }

bool LineIsStdio() { return L.Configured && L.Procs->Kind == LineKind::Stdio; }

bool LineUsesStdio() { return Settings().Line.Form == LineForm::Stdio; }

int LineSettingFd() {
  const LineSettingValue& spec = Settings().Line;
  bool named = spec.Form == LineForm::Fd || spec.Form == LineForm::TelnetFd || spec.Form == LineForm::TelnetdFd;
  return named && fcntl(spec.Fd, F_GETFD) != -1 ? spec.Fd : -1;
}

void LineDescriptors(int& in, int& out) {
  if (L.Configured) {
    in = L.InFd;
    out = L.OutFd;
  } else if (Settings().Line.Form == LineForm::Stdio) {
    in = STDIN_FILENO;
    out = STDOUT_FILENO;
  } else {
    in = out = LineSettingFd();
  }
}

const std::string& LineOpenFailure() { return L.Failure; }

std::uint64_t LineWriteCalls() { return L.Writes; }

void LineReset() {
  ForgetLine();
  Test = TestLine{};
  Waits = WaitState{};
  L.Writes = 0;
}
