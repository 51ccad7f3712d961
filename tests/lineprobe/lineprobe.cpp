// A small program on the caller's line for the end-to-end tests: it opens the
// line as the door does, sends READY and a row of box characters, then reports
// every byte it receives as "got XX" until the caller sends 'q'.
#include <cstdio>
#include <string>

#include "runtime/host/exit.h"
#include "runtime/host/start.h"
#include "runtime/host/wait.h"
#include "runtime/terminal/fossil.h"

int main(int argc, char** argv) {
  HostInit(argc, argv);
  terminal::SetCommPort(0);
  terminal::FossilOpen();
  terminal::SendString("READY\r\n\xc9\xcd\xbb\r\n");
  for (;;) {
    if (!terminal::CarrierPresent()) break;
    if (!terminal::ByteAvailable()) {
      WaitForInput(55);
      continue;
    }
    std::uint8_t b = terminal::ReceiveByte();
    char line[16];
    std::snprintf(line, sizeof line, "got %02X\r\n", b);
    terminal::SendString(line);
    if (b == 'q') break;
  }
  terminal::SendString("BYE\r\n");
  terminal::WaitOutputDrained();
  terminal::FossilClose();
  ExitProgram(0);
}
