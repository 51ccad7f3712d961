// Opening the caller's line: the back-end of the setting's form finds the
// descriptors, the stages start, the descriptors are taken and a line the
// door negotiates gets its telnet offers; at the end the line is given back.
// LineReset forgets any line.
#include <signal.h>

#include "runtime/host/diagnostics.h"
#include "runtime/host/exit.h"
#include "runtime/host/line.h"
#include "runtime/host/line_backend.h"
#include "runtime/host/settings.h"

namespace linebackend {
namespace {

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
  if (offer) NegotiateTelnet();
  return true;
}

}  // namespace
}  // namespace linebackend

using namespace linebackend;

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

bool LineIsStdio() { return L.Configured && L.Procs == &StdioLine; }

void LineReset() {
  ForgetLine();
  DoubleForget();
  ForgetWaits();
  L.Writes = 0;
}
