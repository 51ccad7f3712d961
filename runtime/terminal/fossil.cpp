// The serial layer the door talks to the caller through: the port number and
// thin operations over the host line, each doing nothing without a port.
#include "runtime/terminal/fossil.h"

#include "runtime/host/console.h"
#include "runtime/host/diagnostics.h"
#include "runtime/host/exit.h"
#include "runtime/host/line.h"
#include "runtime/host/wait.h"
#include "runtime/records/bbsconfig.h"
#include "runtime/terminal/output.h"
#include "runtime/terminal/termstate.h"

namespace terminal {

[[maybe_unused]] constexpr std::uint16_t KestraModule = 0x0031;

namespace {
constexpr int BreakMs = 250;
// Poll interval while the line drains; the wait itself blocks in the kernel.
constexpr int DrainSliceMs = 20;

struct FossilState {
  std::uint16_t CommPort = NoCommPort;
};
FossilState Fossil;

}  // namespace

const std::uint16_t& CommPort = Fossil.CommPort;

namespace {
bool NoPort() { return CommPort == NoCommPort; }
}  // namespace

void SetCommPort(std::uint16_t port) { Fossil.CommPort = port; }

void FossilOpen() {
  if (NoPort()) return;
  if (LineOpen(CommPort)) return;
  Diagnose(LineOpenFailure());
  WriteLn("Unable to initialize fossil driver!!");
  Write("\a\a\a");
  if (!DoorOutputInstalled()) ConsoleBellsToStderr(3);
  ExitProgram(0);
}

void FossilClose() {
  if (NoPort()) return;
  LineClose();
}

std::uint16_t FossilStatus() {
  if (NoPort()) return 0;
  return LineStatus(true);
}

void SendByte(std::uint8_t byte) {
  if (LocalOnly) return;
  if (NoPort() || (LineStatus() & FossilCarrier) == 0) return;
  if (LocalLogin) return;
  LineSend(byte);
}

// The same checks as SendByte, made once for the whole text: a carrier lost
// part way drops the rest in the line itself.
void SendString(std::string_view text) {
  if (LocalOnly) return;
  if (NoPort() || (LineStatus() & FossilCarrier) == 0) return;
  if (LocalLogin) return;
  LineSendBlock(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

std::uint8_t ReceiveByte() {
  if (NoPort()) return 0;
  for (;;) {
    int byte = LineReceive();
    if (byte >= 0) return static_cast<std::uint8_t>(byte);
    // Waits for a byte as long as there is a caller who can send one.
    if ((LineStatus() & FossilCarrier) == 0 || LineInputFd() < 0) return 0;
    WaitForInput(DrainSliceMs);
  }
}

bool ByteAvailable() {
  if (NoPort() || LocalOnly) return false;
  return (LineStatus() & FossilInputWaiting) != 0;
}

bool CarrierPresent() {
  if (NoPort()) return false;
  return (LineStatus() & FossilCarrier) != 0;
}

void WaitOutputDrained() {
  if (NoPort()) return;
  while ((FossilStatus() & (FossilAllSent | FossilCarrier)) == FossilCarrier) {
    CheckSignals();
    // The line gives a wait up when the call is ending and its time is over,
    // or when nothing could supervise the call meanwhile and the caller takes no data.
    if (!LineWaitOutput(DrainSliceMs)) return;
  }
}

void LimitOutputWaits(std::uint16_t ms) {
  if (NoPort()) return;
  LineLimitWaits(ms);
}

void PurgeOutput() {
  if (NoPort()) return;
  LinePurgeOutput();
  if (records::ModemImage[records::ModemOffset::SendBreak] != 0) {
    LineBreak(true);
    WaitDelay(BreakMs);
    LineBreak(false);
    WaitDelay(BreakMs);
  }
}

void SetDtr(bool on) {
  if (NoPort()) return;
  LineSetDtr(on);
}

void ResetFossil() { Fossil = FossilState{}; }

}  // namespace terminal
