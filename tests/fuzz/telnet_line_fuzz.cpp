// libFuzzer target: any bytes a telnet peer sends, in pieces, read through
// LineReceive on KESTRA_LINE=telnet-fd:N over a socket pair. Nothing may crash
// or hang, every byte sent must be read out or consumed as telnet protocol,
// and bytes with no telnet meaning (no IAC, no CR) must arrive unchanged.
//   ./telnet_line_fuzz -max_len=4096
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "fuzzsupport.h"
#include "runtime/host/line.h"
#include "runtime/host/settings.h"

namespace {

void Drain(int fd) {
  char buf[4096];
  while (read(fd, buf, sizeof buf) > 0) {}
}

// Reads what the line holds now; the peer's answers are thrown away.
void ReceiveAll(std::string& got, int peer) {
  for (int c; (c = LineReceive()) >= 0;) got += static_cast<char>(c);
  Drain(peer);
}

}  // namespace

// Each piece starts with a control byte: its low 7 bits are the length; the
// top bit asks for a read before the next piece is sent.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static bool once = [] {
    setenv("KESTRA_CONSOLE", "none", 1);
    ReloadHostSettings();
    return true;
  }();
  (void)once;
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) std::abort();
  int door = sv[0], peer = sv[1];
  fcntl(peer, F_SETFL, O_NONBLOCK);
  LineReset();
  setenv("KESTRA_LINE", ("telnet-fd:" + std::to_string(door)).c_str(), 1);
  ReloadHostSettings();
  std::string sent, got;
  bool returned = fuzz::Guarded([&] {
    if (!LineOpen(0)) std::abort();
    std::size_t at = 0;
    while (at < size) {
      std::uint8_t control = data[at++];
      std::size_t length = control & 0x7F;
      if (length > size - at) length = size - at;
      if (length > 0 && write(peer, data + at, length) != static_cast<ssize_t>(length)) std::abort();
      sent.append(reinterpret_cast<const char*>(data + at), length);
      at += length;
      if (control & 0x80) {
        pollfd p{door, POLLIN, 0};
        poll(&p, 1, 0);
        ReceiveAll(got, peer);
      }
    }
    // Everything sent is there now: read until the line is empty twice over.
    for (int quiet = 0; quiet < 2;) {
      std::size_t before = got.size();
      pollfd p{door, POLLIN, 0};
      poll(&p, 1, 0);
      ReceiveAll(got, peer);
      quiet = got.size() == before ? quiet + 1 : 0;
    }
    if (LineStatus() & LineInputWaiting) std::abort();  // a byte left that cannot be read
  });
  LineReset();
  close(door);
  close(peer);
  if (!returned) std::abort();  // reading the line never ends the program
  if (got.size() > sent.size()) std::abort();
  if (sent.find('\xff') == std::string::npos && sent.find('\r') == std::string::npos && got != sent) std::abort();
  return 0;
}
