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
  SetCommPort(0);
  FossilOpen();
  SendString("READY\r\n\xc9\xcd\xbb\r\n");
  for (;;) {
    if (!CarrierPresent()) break;
    if (!ByteAvailable()) {
      WaitForInput(55);
      continue;
    }
    std::uint8_t b = ReceiveByte();
    char line[16];
    std::snprintf(line, sizeof line, "got %02X\r\n", b);
    SendString(line);
    if (b == 'q') break;
  }
  SendString("BYE\r\n");
  WaitOutputDrained();
  FossilClose();
  ExitProgram(0);
}
