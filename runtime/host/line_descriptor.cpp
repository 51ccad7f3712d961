// What every line on a descriptor has in common, whichever back-end found
// it: the reads and writes, taking the descriptors for the call (non-blocking,
// terminals raw, a TCP caller watched) and giving them back as found, the
// kernel's output queue, and the orderly hang-up.
#include <fcntl.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

#include "runtime/host/diagnostics.h"
#include "runtime/host/exit.h"
#include "runtime/host/line_backend.h"
#include "runtime/host/monotonic.h"

namespace linebackend {
namespace {

// After the door's FIN, how long the caller's late input is read and dropped
// while its client closes too.
constexpr int LingerMs = 250;

// What the descriptors were like before we took them.
struct DescriptorState {
  int SavedInFlags = -1;
  int SavedOutFlags = -1;
  bool InTermSaved = false;
  bool OutTermSaved = false;
  termios InTerm{};
  termios OutTerm{};

  // TCP keep-alive and user time-out as we found them on an inherited socket.
  int DeadPeerSeconds = 0;
  bool PeerOptionsSaved = false;
  int SavedKeepAlive = 0, SavedKeepIdle = 0, SavedKeepInterval = 0, SavedKeepCount = 0;
  unsigned SavedUserTimeout = 0;
  // Nagle's rule switched off here on a socket that had it, to be switched on again.
  bool NagleOff = false;
};
DescriptorState D;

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
  bool modem = L.Procs->Backend.Modem;
  MakeRaw(raw, modem);
  // Closing a serial device must never hang up the modem.
  if (modem) raw.c_cflag &= ~static_cast<tcflag_t>(HUPCL);
  tcsetattr(fd, TCSANOW, &raw);
}

// At once (now) when hanging up: a drain would wait on a caller who reads nothing.
void GiveTerminal(int fd, bool& saved, const termios& original, bool now) {
  if (!saved) return;
  termios back = original;
  if (L.Procs->Backend.Modem) back.c_cflag &= ~static_cast<tcflag_t>(HUPCL);
  // At the end of a call the drain has had its time: a terminal that still
  // holds output (flow held off) would keep TCSADRAIN waiting for ever.
  bool ending = CallEnding();
  if (ending && L.Procs->Backend.OutQueue(fd) > 0) L.Procs->Backend.PurgeKernel(fd);
  tcsetattr(fd, now || ending ? TCSANOW : TCSADRAIN, &back);
  saved = false;
}

// A caller whose connection vanished without a word (a dropped NAT entry, a
// pulled cable) must not hold the node for hours. Keep-alive probes find such
// a peer while the door waits for a key; TCP_USER_TIMEOUT ends the connection
// when sent data stays unacknowledged (or the peer's window shut) that long.
// The kernel then reports an error, which is carrier loss.
void WatchPeer() {
  int seconds = D.DeadPeerSeconds;
  int protocol = 0;
  socklen_t len = sizeof protocol;
  if (!L.IsSocket || seconds <= 0 || getsockopt(L.OutFd, SOL_SOCKET, SO_PROTOCOL, &protocol, &len) != 0 ||
      protocol != IPPROTO_TCP)
    return;
  int fd = L.OutFd;
  if (!L.OwnFd && !D.PeerOptionsSaved) {
    // An inherited socket goes back to its owner as it came.
    socklen_t n = sizeof(int);
    getsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &D.SavedKeepAlive, &n);
    n = sizeof(int);
    getsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &D.SavedKeepIdle, &n);
    n = sizeof(int);
    getsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &D.SavedKeepInterval, &n);
    n = sizeof(int);
    getsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &D.SavedKeepCount, &n);
    n = sizeof(unsigned);
    getsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &D.SavedUserTimeout, &n);
    D.PeerOptionsSaved = true;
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

// A TCP socket sends each piece at once: the door hands the kernel large
// pieces, and with Nagle's rule a key's redraw would wait for the
// acknowledgement of the piece before it. A socket that had the rule gets it
// back when the door lets it go.
void SendAtOnce() {
  int nodelay = 1, on = 1;
  socklen_t len = sizeof nodelay;
  if (!L.IsSocket || getsockopt(L.OutFd, IPPROTO_TCP, TCP_NODELAY, &nodelay, &len) != 0 || nodelay != 0) return;
  D.NagleOff = setsockopt(L.OutFd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) == 0;
}

void SendAsFound() {
  if (!D.NagleOff) return;
  int off = 0;
  setsockopt(L.OutFd, IPPROTO_TCP, TCP_NODELAY, &off, sizeof off);
  D.NagleOff = false;
}

void UnwatchPeer() {
  if (!D.PeerOptionsSaved) return;
  int fd = L.OutFd;
  setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &D.SavedKeepAlive, sizeof(int));
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &D.SavedKeepIdle, sizeof(int));
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &D.SavedKeepInterval, sizeof(int));
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &D.SavedKeepCount, sizeof(int));
  setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &D.SavedUserTimeout, sizeof(unsigned));
  D.PeerOptionsSaved = false;
}

// Release for a crash, with async-signal-safe calls only: no wait for the
// output to drain, the terminals and descriptor flags simply put back.
void ReleaseOnFatal() {
  bool modem = L.Procs && L.Procs->Backend.Modem;
  for (int i = 0; i < 2; ++i) {
    bool saved = i == 0 ? D.OutTermSaved : D.InTermSaved;
    if (!saved) continue;
    termios back = i == 0 ? D.OutTerm : D.InTerm;
    if (modem) back.c_cflag &= ~static_cast<tcflag_t>(HUPCL);
    tcsetattr(i == 0 ? L.OutFd : L.InFd, TCSANOW, &back);
  }
  if (L.OutFd != L.InFd && D.SavedOutFlags != -1) fcntl(L.OutFd, F_SETFL, D.SavedOutFlags);
  if (D.SavedInFlags != -1) fcntl(L.InFd, F_SETFL, D.SavedInFlags);
}

}  // namespace

ssize_t DescriptorRead(int fd, std::uint8_t* buffer, std::size_t size) { return read(fd, buffer, size); }

ssize_t SocketWrite(int fd, const std::uint8_t* bytes, std::size_t count) {
  return send(fd, bytes, count, MSG_NOSIGNAL | MSG_DONTWAIT);
}

ssize_t PlainWrite(int fd, const std::uint8_t* bytes, std::size_t count) { return write(fd, bytes, count); }

ssize_t DescriptorWrite(int fd, const std::uint8_t* bytes, std::size_t count) {
  return L.IsSocket ? SocketWrite(fd, bytes, count) : PlainWrite(fd, bytes, count);
}

std::size_t KernelOutQueue(int fd) {
  int n = 0;
  // On a TCP socket the bytes not sent yet (SIOCOUTQNSD): those sent wait only
  // for the peer's acknowledgement, which may be delayed, and have left as a
  // FIFO's bytes have once on the wire. TIOCOUTQ serves terminals and other
  // sockets (as SIOCOUTQ); a pipe answers FIONREAD.
  if ((L.IsSocket && ioctl(fd, SIOCOUTQNSD, &n) == 0) || ioctl(fd, TIOCOUTQ, &n) == 0 || ioctl(fd, FIONREAD, &n) == 0)
    return n > 0 ? static_cast<std::size_t>(n) : 0;
  return 0;
}

void FlushTerminalOutput(int fd) {
  if (isatty(fd)) tcflush(fd, TCOFLUSH);
}

void NoBreak(int, bool) {}

int NoModemLines(int) { return -1; }

bool IsSocketFd(int fd) {
  int type = 0;
  socklen_t typeLen = sizeof type;
  return getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &typeLen) == 0;
}

void SetDeadPeerSeconds(int seconds) { D.DeadPeerSeconds = seconds; }

void Acquire() {
  AddFatalRestore(ReleaseOnFatal);
  D.SavedInFlags = fcntl(L.InFd, F_GETFL);
  if (D.SavedInFlags != -1) fcntl(L.InFd, F_SETFL, D.SavedInFlags | O_NONBLOCK);
  if (L.OutFd != L.InFd) {
    D.SavedOutFlags = fcntl(L.OutFd, F_GETFL);
    if (D.SavedOutFlags != -1) fcntl(L.OutFd, F_SETFL, D.SavedOutFlags | O_NONBLOCK);
  }
  TakeTerminal(L.InFd, D.InTermSaved, D.InTerm);
  if (L.OutFd != L.InFd && !(D.InTermSaved && SameTerminal(L.InFd, L.OutFd)))
    TakeTerminal(L.OutFd, D.OutTermSaved, D.OutTerm);
  WatchPeer();
  SendAtOnce();
  L.ForceRefresh = true;
}

void Release(bool now) {
  if (L.InFd < 0) return;
  UnwatchPeer();
  SendAsFound();
  if (L.OutFd != L.InFd) GiveTerminal(L.OutFd, D.OutTermSaved, D.OutTerm, now);
  GiveTerminal(L.InFd, D.InTermSaved, D.InTerm, now);
  if (L.OutFd != L.InFd && D.SavedOutFlags != -1) fcntl(L.OutFd, F_SETFL, D.SavedOutFlags);
  if (D.SavedInFlags != -1) fcntl(L.InFd, F_SETFL, D.SavedInFlags);
  D.SavedInFlags = D.SavedOutFlags = -1;
  for (int fd : {L.InFd, L.OutFd}) {
    int fdFlags = fcntl(fd, F_GETFD);
    if (fdFlags != -1 && (fdFlags & FD_CLOEXEC)) fcntl(fd, F_SETFD, fdFlags & ~FD_CLOEXEC);
  }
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

void DescriptorHangUp(bool on) {
  if (!L.Configured || L.HungUp || on) return;
  // Hung up for good, but what the door wrote for the caller goes first, as
  // far as the kernel takes it now; then the connection is ended in order,
  // given back as found and closed.
  PushOut();
  L.TxHead = L.TxTail = 0;
  if (L.IsSocket) EndConnection(L.OutFd);
  if (L.Open) Release(true);
  L.Procs->Backend.CloseForGood();
  L.InFd = L.OutFd = -1;
  SetCallersDescriptors(-1, -1);
  L.OwnFd = false;
  L.HungUp = true;
  LoseCarrier();
}

void CloseInFd() { close(L.InFd); }

void DescriptorForget() {
  if (L.Configured) {
    if (L.Open) Release();
    if (L.OwnFd && L.InFd >= 0) close(L.InFd);
  }
  D.SavedInFlags = D.SavedOutFlags = -1;
  D.InTermSaved = D.OutTermSaved = false;
  D.DeadPeerSeconds = 0;
  D.PeerOptionsSaved = false;
}

}  // namespace linebackend
