// The caller's line: the line record, the transmit buffer (wire bytes) and
// the receive buffer (door bytes), the waits on the kernel with the call's
// supervision and limits, and the Line* calls, each handed to the back-end
// the line was opened with (line_backend.h draws the whole; the buffered
// calls over the stages are line_buffered.cpp's, the opening line_open.cpp's).
// Carrier is a cached state kept up to date by reads, writes, waits and
// SIGHUP, so that a status read costs no system call per byte.
#include "runtime/host/line.h"

#include <fcntl.h>
#include <poll.h>
#include <stddef.h>  // before libtelnet.h, which uses size_t without it

#include <libtelnet.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "runtime/host/clock.h"
#include "runtime/host/exit.h"
#include "runtime/host/line_backend.h"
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
};
WaitState Waits;

// The wire position of the output stream at the kernel's cut, for a purge
// that must not cut a telnet command in two.
enum class UnitState : std::uint8_t { Plain, Iac, Option, Sub, SubIac };
struct WireState {
  UnitState Sent = UnitState::Plain;  // where the bytes the kernel took end
};
WireState Wire;

// Follows the telnet commands in wire bytes.
void TrackUnits(UnitState& unit, const std::uint8_t* p, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    std::uint8_t b = p[i];
    switch (unit) {
      case UnitState::Plain: {
        const void* iac = std::memchr(p + i, TELNET_IAC, n - i);
        if (!iac) return;
        i = static_cast<std::size_t>(static_cast<const std::uint8_t*>(iac) - p);
        unit = UnitState::Iac;
        break;
      }
      case UnitState::Iac:
        if (b >= TELNET_WILL && b <= TELNET_DONT) unit = UnitState::Option;
        else if (b == TELNET_SB) unit = UnitState::Sub;
        else unit = UnitState::Plain;
        break;
      case UnitState::Option: unit = UnitState::Plain; break;
      case UnitState::Sub:
        if (b == TELNET_IAC) unit = UnitState::SubIac;
        break;
      case UnitState::SubIac: unit = b == TELNET_SE ? UnitState::Plain : UnitState::Sub; break;
    }
  }
}

// ---- waits ------------------------------------------------------------------

std::uint32_t TicksSince(std::uint32_t from) { return TicksBetween(from, ClockTicks()); }

// A SIGTERM or SIGINT during the exit procedure cuts every wait short, as a limit of 0 would.
bool LimitPassed() { return WaitsCutShort() || (Waits.Limited && TicksSince(Waits.LimitFrom) >= Waits.LimitTicks); }

bool LineStuck() { return TicksSince(Waits.TakenAt) >= StuckTicks; }

// A drain pushes nothing itself: the kernel's queue going down is the peer taking data.
void NoteKernelQueue() {
  if (L.OutFd < 0 || L.HungUp) return;
  std::size_t queued = L.Procs->Backend.OutQueue(L.OutFd);
  if (queued < Waits.KernelQueue) NoteTaken();
  Waits.KernelQueue = queued;
}

std::size_t TxFree() { return TxSize - (L.TxTail - L.TxHead); }

}  // namespace

// ---- transmit ---------------------------------------------------------------

bool WaitWritable(int ms, bool writable) {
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

bool MakeRoom(std::size_t need) {
  while (CarrierNow() && !L.TxGaveUp) {
    if (TxSize - L.TxTail >= need) return true;
    if (TxFree() >= need && L.TxHead > 0) {
      std::memmove(L.Tx, L.Tx + L.TxHead, L.TxTail - L.TxHead);
      L.TxTail -= L.TxHead;
      L.TxHead = 0;
      return true;
    }
    PushOut();
    if (TxFree() >= need) continue;
    if (!WaitWritable(WaitSliceMs)) L.TxGaveUp = true;
  }
  return false;
}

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

void WaitsForNewCall() {
  Waits = WaitState{.Proc = Waits.Proc};
  L.TxGaveUp = false;
}

void ForgetWaits() {
  Waits = WaitState{};
  L.TxGaveUp = false;
}

void PushOut() {
  while (L.TxHead < L.TxTail && CarrierNow()) {
    const std::uint8_t* p = L.Tx + L.TxHead;
    std::size_t len = L.TxTail - L.TxHead;
    ssize_t n = L.Procs->Backend.Write(L.OutFd, p, len);
    ++L.Writes;
    if (n > 0) {
      if (L.Telnet) TrackUnits(Wire.Sent, p, static_cast<std::size_t>(n));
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

// The setting as given, then the cause.
bool Fail(const std::string& why) {
  const LineSettingValue& spec = Settings().Line;
  L.Failure =
      spec.Form == LineForm::Default ? why + " (KESTRA_LINE is unset)" : "KESTRA_LINE=" + spec.Text + ": " + why;
  return false;
}

std::size_t TelnetUnitRest(const std::uint8_t* p, std::size_t n) {
  UnitState unit = Wire.Sent;
  std::size_t keep = 0;
  while (unit != UnitState::Plain && keep < n) {
    TrackUnits(unit, p + keep, 1);
    ++keep;
  }
  return keep;
}

void TelnetWireDropped() { Wire.Sent = UnitState::Plain; }

}  // namespace linebackend

using namespace linebackend;

// ---- the line -----------------------------------------------------------------
// Each call goes to the back-end the line was opened with.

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

bool LineUsesStdio() { return Settings().Line.Form == LineForm::Stdio; }

int LineSettingFd() {
  const LineSettingValue& spec = Settings().Line;
  return LineFormIsDescriptor(spec.Form) && fcntl(spec.Fd, F_GETFD) != -1 ? spec.Fd : -1;
}

const std::string& LineOpenFailure() { return L.Failure; }

std::uint64_t LineWriteCalls() { return L.Writes; }
