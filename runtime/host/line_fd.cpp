// The line on a descriptor the door was handed open (fd:N, telnet-fd:N,
// telnetd-fd:N): a socket, a terminal or a pipe, inherited from the BBS,
// inetd, systemd or socat.
#include <fcntl.h>

#include <string>

#include "runtime/host/line_backend.h"

namespace linebackend {
namespace {

bool OpenFd(const LineSettingValue& setting, std::uint16_t) {
  int fd = setting.Fd;
  if (fcntl(fd, F_GETFD) == -1) return Fail("descriptor " + std::to_string(fd) + " is not open");
  // Taking the line turns Nagle's rule off while the door has the socket
  // (and back on when it lets it go).
  L.InFd = L.OutFd = fd;
  return true;
}

}  // namespace

constinit const LineProcs FdLine = BufferedLine({
    .Open = OpenFd,
    .Read = DescriptorRead,
    .Write = DescriptorWrite,
    .OutQueue = KernelOutQueue,
    .PurgeKernel = FlushTerminalOutput,
    .Break = NoBreak,
    .ModemCarrier = NoModemLines,
    .CloseForGood = CloseInFd,
    .Modem = false,
});

}  // namespace linebackend
