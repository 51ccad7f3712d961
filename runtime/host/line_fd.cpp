// The line on a descriptor the door was handed open (fd:N, telnet-fd:N,
// telnetd-fd:N): a socket, a terminal or a pipe, inherited from the BBS,
// inetd, systemd or socat.
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <string>

#include "runtime/host/line_backend.h"

namespace linebackend {
namespace {

bool OpenFd(const LineSettingValue& setting, std::uint16_t) {
  int fd = setting.Fd;
  if (fcntl(fd, F_GETFD) == -1) return Fail("descriptor " + std::to_string(fd) + " is not open");
  L.InFd = L.OutFd = fd;
  // The door as telnet server answers each key at once.
  int one = 1;
  if (LineFormNegotiates(setting.Form)) setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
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
