// The line on the door's own standard input and output (KESTRA_LINE=stdio):
// a terminal, a pipe pair, or the socket inetd handed over.
#include <fcntl.h>
#include <unistd.h>

#include "runtime/host/line_backend.h"

namespace linebackend {
namespace {

bool OpenStdio(const LineSettingValue&, std::uint16_t) {
  L.InFd = STDIN_FILENO;
  L.OutFd = STDOUT_FILENO;
  if (fcntl(STDIN_FILENO, F_GETFD) == -1 || fcntl(STDOUT_FILENO, F_GETFD) == -1)
    return Fail("standard input or output is not open");
  return true;
}

// Standard input and output stay valid descriptors (on /dev/null), so
// nothing the door opens later can take their numbers.
void PutNullInPlace() {
  int null = open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null >= 0) {
    dup2(null, STDIN_FILENO);
    dup2(null, STDOUT_FILENO);
    close(null);
  } else {
    close(STDIN_FILENO);
    close(STDOUT_FILENO);
  }
}

}  // namespace

constinit const LineProcs StdioLine = BufferedLine({
    .Open = OpenStdio,
    .Read = DescriptorRead,
    .Write = DescriptorWrite,
    .OutQueue = KernelOutQueue,
    .PurgeKernel = FlushTerminalOutput,
    .Break = NoBreak,
    .ModemCarrier = NoModemLines,
    .CloseForGood = PutNullInPlace,
    .Modem = false,
});

}  // namespace linebackend
