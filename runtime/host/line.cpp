// The caller's line: the Line* calls, each handed to the back-end the line
// was opened with, and for every line on a descriptor the transmit buffer
// (wire bytes), the receive buffer (door bytes), the waits on the kernel and
// the buffered calls (line_backend.h draws the whole). Carrier is a cached
// state kept up to date by reads, writes, waits and SIGHUP, so that a status
// read costs no system call per byte.
#include "runtime/host/line.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "runtime/host/clock.h"
#include "runtime/host/diagnostics.h"
#include "runtime/host/exit.h"
#include "runtime/host/line_backend.h"
#include "runtime/host/monotonic.h"
#include "runtime/host/settings.h"

[[maybe_unused]] constexpr std::uint16_t KestraModule = 0x0003;

namespace linebackend {

LineState L;

namespace {

// A wait that no supervision serves gives up after the line took nothing for this long.
constexpr std::uint32_t StuckTicks = (2000 + 54) / 55;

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

// ---- waits ------------------------------------------------------------------

std::uint32_t TicksSince(std::uint32_t from) { return TicksBetween(from, ClockTicks()); }

// A SIGTERM or SIGINT during the exit procedure cuts every wait short, as a limit of 0 would.
bool LimitPassed() {
  return WaitsCutShort() || (Waits.Limited && TicksSince(Waits.LimitFrom) >= Waits.LimitTicks);
}

bool LineStuck() { return TicksSince(Waits.TakenAt) >= StuckTicks; }

// A drain pushes nothing itself: the kernel's queue going down is the peer taking data.
void NoteKernelQueue() {
  if (L.OutFd < 0 || L.HungUp) return;
  std::size_t queued = L.Procs->Backend.OutQueue(L.OutFd);
  if (queued < Waits.KernelQueue) NoteTaken();
  Waits.KernelQueue = queued;
}

// ---- transmit ---------------------------------------------------------------

// Blocks until the kernel may take more (or up to ms without output to
// push, or with writable set, until the descriptor reports it is),
// watching the carrier (a hang-up ends the wait) and keeping the call's
// supervision going. False when the wait is to be given up.
bool WaitWritable(int ms, bool writable = false) {
  if (!MayWait()) return false;
  pollfd fds[2];
  nfds_t n = 0;
  short events = L.IsSocket ? POLLRDHUP : 0;
  if (L.TxHead < L.TxTail || writable) events |= POLLOUT;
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
  while (count > 0 && CarrierNow() && !Waits.GaveUp) {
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

// ---- opening ----------------------------------------------------------------

// The back-end of each form of the setting (none for a value that is no line).
const LineProcs* BackendFor(LineForm form) {
  switch (form) {
    case LineForm::Stdio: return &StdioLine;
    case LineForm::Fd:
    case LineForm::TelnetFd:
    case LineForm::TelnetdFd: return &FdLine;
    case LineForm::TelnetListen: return &ListenLine;
    case LineForm::Default:
    case LineForm::Serial: return &SerialLine;
    case LineForm::Invalid: break;
  }
  return nullptr;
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
  const LineProcs* backend = BackendFor(spec.Form);
  if (!backend) return Fail(spec.Problem);
  L.Procs = backend;
  if (!backend->Backend.Open(spec, port)) return false;
  // telnet-fd: the BBS has negotiated already; telnetd-fd and telnet: make
  // the door the telnet server.
  L.Telnet = LineFormIsTelnet(spec.Form);
  bool offer = LineFormNegotiates(spec.Form);
  L.IsSocket = IsSocketFd(L.OutFd);
  SetDeadPeerSeconds(settings.DeadPeerSeconds);
  CharsetStart(settings.Charset == LineCharset::Utf8);
  // Only a line the door negotiates can ask; every other one stays code page 437.
  if (L.Telnet && !TelnetStart(offer, offer && settings.Charset == LineCharset::Auto))
    return Fail("the telnet library could not start");
  ChooseTxPath();
  L.Configured = true;
  SetCallersDescriptors(L.InFd, L.OutFd);
  Acquire();
  L.Open = true;
  if (offer) TelnetNegotiate();
  return true;
}

}  // namespace

// ---- shared with the back-ends and the stages ------------------------------------

void NoteTaken() { Waits.TakenAt = ClockTicks(); }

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

bool CallEnding() { return Waits.Limited || WaitsCutShort(); }

void WaitsForNewCall() { Waits = WaitState{.Proc = Waits.Proc}; }

void PushOut() {
  while (L.TxHead < L.TxTail && CarrierNow()) {
    const std::uint8_t* p = L.Tx + L.TxHead;
    std::size_t len = L.TxTail - L.TxHead;
    ssize_t n = L.Procs->Backend.Write(L.OutFd, p, len);
    ++L.Writes;
    if (n > 0) {
      if (L.Telnet) TelnetWireSent(p, static_cast<std::size_t>(n));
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

std::size_t RxRoom() {
  if (L.RxHead == L.RxTail) L.RxHead = L.RxTail = 0;
  if (RxSize - L.RxTail < ReadChunk && L.RxHead > 0) {
    std::memmove(L.Rx, L.Rx + L.RxHead, L.RxTail - L.RxHead);
    L.RxTail -= L.RxHead;
    L.RxHead = 0;
  }
  return RxSize - L.RxTail;
}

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

void ChooseTxPath() {
  if (!L.Telnet && !CharsetOn()) L.Path = TxPath::Direct;
  else if (L.Telnet && !CharsetOn() && TelnetBinaryOut()) L.Path = TxPath::DoubleIac;
  else L.Path = TxPath::Staged;
}

// The setting as given, then the cause.
bool Fail(const std::string& why) {
  const LineSettingValue& spec = Settings().Line;
  L.Failure =
      spec.Form == LineForm::Default ? why + " (KESTRA_LINE is unset)" : "KESTRA_LINE=" + spec.Text + ": " + why;
  return false;
}

void ForgetLine() {
  DescriptorForget();
  TelnetForget();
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

namespace {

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

using namespace linebackend;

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

void LineInputPolled(bool ready) {
  if (L.Open) L.Procs->InputPolled(ready);
}

int LineDeviceFd() { return L.Configured ? L.InFd : -1; }

bool LineIsStdio() { return L.Configured && L.Procs == &StdioLine; }

bool LineUsesStdio() { return Settings().Line.Form == LineForm::Stdio; }

int LineSettingFd() {
  const LineSettingValue& spec = Settings().Line;
  return LineFormIsDescriptor(spec.Form) && fcntl(spec.Fd, F_GETFD) != -1 ? spec.Fd : -1;
}

const std::string& LineOpenFailure() { return L.Failure; }

std::uint64_t LineWriteCalls() { return L.Writes; }

void LineReset() {
  ForgetLine();
  DoubleForget();
  Waits = WaitState{};
  L.Writes = 0;
}
