// The buffered calls of every line on a descriptor, over the stages: door
// bytes through the character set and telnet into the transmit buffer, what
// the kernel holds read through telnet and the character set into the
// receive buffer, the kernel looked at now and then, a purge that cuts no
// telnet command or character in two, a close that gives the descriptors
// back; the door's telnet offers and the wait for the answers; a line
// forgotten.
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

#include "runtime/host/diagnostics.h"
#include "runtime/host/exit.h"
#include "runtime/host/line.h"
#include "runtime/host/line_backend.h"
#include "runtime/host/monotonic.h"

namespace linebackend {
namespace {

// How long a caller's telnet client gets to answer the door's offers before
// the first byte of the session goes out; one that stays silent gets NVT rules.
constexpr int NegotiateMs = 1000;

// ---- transmit ---------------------------------------------------------------

// Telnet in binary with nothing to translate, and the door never compresses
// what it sends: a data IAC is only doubled, so the text goes straight into
// the transmit buffer, each IAC once more behind it: at once when it fits,
// else a stage at a time.
void SendDoublingIac(const std::uint8_t* bytes, std::size_t count) {
  if (RoomBehind(2 * count + 16)) {
    L.TxTail = static_cast<std::size_t>(TelnetDoubleIac(bytes, count, L.Tx + L.TxTail) - L.Tx);
    return;
  }
  while (count > 0) {
    std::size_t piece = count < StageSize ? count : StageSize;
    if (!MakeRoom(2 * piece + 16)) return;
    L.TxTail = static_cast<std::size_t>(TelnetDoubleIac(bytes, piece, L.Tx + L.TxTail) - L.Tx);
    bytes += piece;
    count -= piece;
  }
}

// Door bytes through the stages a stage at a time: the character set's
// translation, then telnet's rules, into the buffer.
void SendStaged(const std::uint8_t* bytes, std::size_t count) {
  std::uint8_t stage[StageSize];
  while (count > 0 && CarrierNow() && !L.TxGaveUp) {
    const std::uint8_t* wire = bytes;
    std::size_t n;
    if (CharsetOn()) {
      n = CharsetEncode(bytes, count, stage, sizeof stage);
      wire = stage;
    } else {
      n = count < StageSize ? count : StageSize;
      bytes += n;
      count -= n;
    }
    if (L.Telnet) TelnetSend(wire, n);
    else TxAppendWire(wire, n);
  }
}

// ---- receive ----------------------------------------------------------------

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
  int dcd = L.Procs->Backend.ModemCarrier(L.InFd);
  L.ModemDcd = dcd != 0;
  // Output never waits longer than this: the key polls come here.
  if (L.TxHead < L.TxTail) PushOut();
}

// ---- drains -----------------------------------------------------------------

// How long a terminal's queued bytes take at its output speed, in ms (at
// least 1); -1 when its speed is unknown.
int TerminalDrainMs(int fd, std::size_t queued) {
  termios t{};
  if (tcgetattr(fd, &t) != 0) return -1;
  static constexpr struct {
    speed_t Code;
    long Bits;
  } Speeds[] = {{B300, 300},       {B1200, 1200},     {B2400, 2400},     {B4800, 4800},
                {B9600, 9600},     {B19200, 19200},   {B38400, 38400},   {B57600, 57600},
                {B115200, 115200}, {B230400, 230400}, {B460800, 460800}, {B921600, 921600}};
  speed_t code = cfgetospeed(&t);
  for (const auto& speed : Speeds)
    if (speed.Code == code) return static_cast<int>(1 + static_cast<long>(queued) * 10 * 1000 / speed.Bits);
  return -1;
}

// Only the kernel holds output: a wait that ends as its bytes have left. A
// TCP socket reports writable, for the wait, only once nothing is unsent (a
// low-water mark of one byte), so the wait ends at the acknowledgement that
// lets the last bytes go; a terminal's queue takes the time its output speed
// needs, and the wait is that long. Up to ms in either case.
bool WaitKernelSent(int ms) {
  if (L.IsSocket) {
    int before = 0, one = 1;
    socklen_t len = sizeof before;
    if (getsockopt(L.OutFd, IPPROTO_TCP, TCP_NOTSENT_LOWAT, &before, &len) == 0 &&
        setsockopt(L.OutFd, IPPROTO_TCP, TCP_NOTSENT_LOWAT, &one, sizeof one) == 0) {
      bool goesOn = WaitWritable(ms, true);
      // The mark would hold back every later send to an empty queue.
      setsockopt(L.OutFd, IPPROTO_TCP, TCP_NOTSENT_LOWAT, &before, sizeof before);
      return goesOn;
    }
    return WaitWritable(ms);
  }
  int drain = TerminalDrainMs(L.OutFd, L.Procs->Backend.OutQueue(L.OutFd));
  return WaitWritable(drain > 0 && drain < ms ? drain : ms);
}

}  // namespace

// Decoded bytes never outnumber raw ones, so a read of at most the free room always fits.
void ReadInput() {
  std::size_t room = RxRoom();
  if (room < ReadChunk) return;
  std::uint8_t raw[ReadChunk];
  ssize_t n;
  do n = L.Procs->Backend.Read(L.InFd, raw, sizeof raw);
  while (n < 0 && errno == EINTR);
  if (n > 0) {
    if (L.Telnet) TelnetReceive(raw, static_cast<std::size_t>(n));
    else CharsetReceive(raw, static_cast<std::size_t>(n));
  } else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
    // End of file, ECONNRESET, EIO (a pty whose other side closed): hung up.
    LoseCarrier();
  }
}

// The door as telnet server: its offers, then a wait until the client has
// answered each, it hangs up, or the bound passes, so that the session's
// first byte already goes out under the agreed rules.
void NegotiateTelnet() {
  TelnetOffer();
  long until = MonotonicMs() + NegotiateMs;
  while (TelnetAwaitsAnswers() && CarrierNow()) {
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
  TelnetEndOffer();
}

void ForgetLine() {
  DescriptorForget();
  TelnetForget();
  TelnetWireDropped();
  CharsetForget();
  L.Procs = nullptr;
  L.Configured = L.Open = L.OwnFd = L.IsSocket = false;
  L.InFd = L.OutFd = -1;
  ClearCallersDescriptors();
  L.PeerThere = true;
  L.DtrDown = L.HungUp = false;
  L.ModemDcd = true;
  L.ForceRefresh = true;
  L.LastRefresh = -1;
  L.Telnet = false;
  L.Path = TxPath::Direct;
  L.TxHead = L.TxTail = L.RxHead = L.RxTail = 0;
}

// ---- the buffered calls -------------------------------------------------------

void BufferedClose() {
  // Everything queued reaches the kernel before an external program takes
  // over; at the end of a call whose caller takes nothing, the rest is dropped.
  while (L.TxHead < L.TxTail && CarrierNow()) {
    PushOut();
    if (L.TxHead < L.TxTail && !WaitWritable(WaitSliceMs)) L.TxHead = L.TxTail = 0;
  }
  if (!L.HungUp) Release();
  L.Open = false;
}

std::uint16_t BufferedStatus(bool askAllSent) {
  // Between forced looks the kernel is looked at (and the clock read) only at
  // every 16th read; the others give the state as it stands.
  if (askAllSent || L.ForceRefresh || (++L.Calls & 15) == 0) Refresh(askAllSent);
  std::uint16_t s = 0;
  if (CarrierNow()) s |= LineCarrier;
  if (L.RxHead < L.RxTail) s |= LineInputWaiting;
  if (askAllSent) {
    PushOut();
    if (L.TxHead == L.TxTail && (L.HungUp || L.OutFd < 0 || L.Procs->Backend.OutQueue(L.OutFd) == 0)) s |= LineAllSent;
  }
  return s;
}

void BufferedSend(std::uint8_t byte) {
  if (L.Path == TxPath::Direct && L.Open && L.TxTail < TxSize && CarrierNow()) {
    L.Tx[L.TxTail++] = byte;
    return;
  }
  BufferedSendBlock(&byte, 1);
}

void BufferedSendBlock(const std::uint8_t* bytes, std::size_t count) {
  if (!L.Open || !CarrierNow()) return;
  TransmitScope transmit;
  switch (L.Path) {
    case TxPath::Direct: TxAppendWire(bytes, count); return;
    case TxPath::DoubleIac: SendDoublingIac(bytes, count); return;
    case TxPath::Staged: SendStaged(bytes, count); return;
  }
}

int BufferedReceive() {
  if (L.RxHead == L.RxTail) Refresh(true);
  if (L.RxHead == L.RxTail) return -1;
  return L.Rx[L.RxHead++];
}

void BufferedFlush() {
  PushOut();
  L.ForceRefresh = true;
}

void BufferedPurgeOutput() {
  if (!L.HungUp && L.OutFd >= 0 && isatty(L.OutFd)) {
    // A terminal drops its unsent output too, wherever that cuts.
    L.TxHead = L.TxTail = 0;
    L.Procs->Backend.PurgeKernel(L.OutFd);
    TelnetWireDropped();
    return;
  }
  // The kernel keeps what it has, so the rest of a telnet command or UTF-8
  // character it holds the start of stays: the peer never reads the next
  // byte as part of it.
  std::size_t keep = 0;
  if (L.Telnet) keep = TelnetUnitRest(L.Tx + L.TxHead, L.TxTail - L.TxHead);
  keep += CharsetUnfinished(L.Tx + L.TxHead + keep, L.TxTail - L.TxHead - keep);
  L.TxTail = L.TxHead + keep;
}

void BufferedBreak(bool on) {
  if (L.HungUp) return;
  PushOut();
  L.Procs->Backend.Break(L.OutFd, on);
}

bool BufferedWaitOutput(int ms) {
  if (!CarrierNow()) return true;
  PushOut();
  if (!CarrierNow()) return true;
  if (L.TxHead < L.TxTail || L.OutFd < 0 || L.HungUp) return WaitWritable(ms);
  return WaitKernelSent(ms);
}

int BufferedInputFd() {
  if (!CarrierNow()) return -1;
  // With the receive buffer full the kernel keeps the rest; a poll on it
  // would only wake at once.
  if (RxSize - (L.RxTail - L.RxHead) < ReadChunk) return -1;
  return L.InFd;
}

void BufferedInputPolled(bool ready) {
  if (L.HungUp) return;
  if (ready) {
    L.ForceRefresh = true;
    return;
  }
  // The poll was the fresh look at the kernel that a flush asks for; only
  // modem lines still have their DCD to ask.
  L.ForceRefresh = false;
  L.LastRefresh = CoarseMonotonicMs();
  L.Calls = 0;  // an idle wake-up's few status reads never come to a read
  L.ModemDcd = L.Procs->Backend.ModemCarrier(L.InFd) != 0;
}

}  // namespace linebackend
