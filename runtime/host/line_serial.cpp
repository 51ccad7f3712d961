// The line on a serial device (KESTRA_LINE=/dev/... or serial:/dev/...;
// unset: /dev/ttyS<port> of the drop file's port): a modem line, with break,
// DCD for carrier and DTR that hangs up and raises again.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "runtime/host/line_backend.h"

namespace linebackend {
namespace {

bool OpenSerial(const LineSettingValue& setting, std::uint16_t port) {
  std::string path = setting.Form == LineForm::Serial ? setting.Device : "/dev/ttyS" + std::to_string(port);
  int fd;
  do fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) return Fail("serial device " + path + ": " + std::strerror(errno));
  if (!isatty(fd)) {
    close(fd);
    return Fail("serial device " + path + ": not a terminal");
  }
  L.InFd = L.OutFd = fd;
  L.OwnFd = true;
  return true;
}

void SerialBreak(int fd, bool on) { ioctl(fd, on ? TIOCSBRK : TIOCCBRK); }

int SerialDcd(int fd) {
  int bits = 0;
  if (ioctl(fd, TIOCMGET, &bits) != 0) return -1;
  return (bits & TIOCM_CAR) ? 1 : 0;
}

// DTR off hangs the modem up (what waits to be sent is dropped); on raises it again.
void SerialSetDtr(bool on) {
  if (!L.Configured || L.HungUp) return;
  int bits = TIOCM_DTR;
  if (on) {
    ioctl(L.InFd, TIOCMBIS, &bits);
  } else {
    ioctl(L.InFd, TIOCMBIC, &bits);
    L.TxHead = L.TxTail = 0;
  }
  L.DtrDown = !on;
}

}  // namespace

constinit const LineProcs SerialLine = BufferedLine(
    {
        .Open = OpenSerial,
        .Read = DescriptorRead,
        .Write = PlainWrite,
        .OutQueue = KernelOutQueue,
        .PurgeKernel = FlushTerminalOutput,
        .Break = SerialBreak,
        .ModemCarrier = SerialDcd,
        .CloseForGood = nullptr,  // its DTR hangs up, never for good
        .Modem = true,
    },
    SerialSetDtr);

}  // namespace linebackend
