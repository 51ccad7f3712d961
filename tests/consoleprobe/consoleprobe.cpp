// Console probe for the end-to-end tests: draws a known screen in colours on
// the sysop's console, then writes the PC codes of every key it reads to the
// file named by CONSOLEPROBE_KEYS, one key a line ("00 48" for an extended
// key, "1B" for a character), until the key "q". CONSOLEPROBE_PID names a file
// for its process id (so a test can send it SIGTERM).
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "runtime/host/console.h"
#include "runtime/host/exit.h"
#include "runtime/host/screen.h"
#include "runtime/host/start.h"
#include "runtime/host/wait.h"

namespace {

void WriteText(int column, int row, std::uint8_t attr, const char* text) {
  ScreenSetAttr(attr);
  ScreenGotoXY(column, row);
  ScreenWrite(text);
}

void Record(const char* path, const char* line) {
  if (!path) return;
  FILE* f = std::fopen(path, "a");
  if (!f) return;
  std::fputs(line, f);
  std::fclose(f);
}

}  // namespace

int main(int argc, char** argv) {
  HostInit(argc, argv);
  ConsoleInit();
  if (!ConsolePresent()) {
    std::fputs("consoleprobe: no console\n", stderr);
    return 2;
  }
  if (const char* pidPath = std::getenv("CONSOLEPROBE_PID")) {
    char pid[32];
    std::snprintf(pid, sizeof pid, "%d\n", static_cast<int>(getpid()));
    Record(pidPath, pid);
  }
  const char* keysPath = std::getenv("CONSOLEPROBE_KEYS");
  ScreenReset();
  WriteText(1, 1, 0x1E, "Yellow on blue");
  WriteText(1, 2, 0x8C, "Blinking red");
  WriteText(1, 3, 0x07, "\xc9\xcd\xbb \x01 \x03 \xe1");
  WriteText(1, 4, 0x70, "Black on grey");
  WriteText(1, 5, 0x0A, "Ready.");
  ConsoleRefresh();
  for (;;) {
    while (!ConsoleKeyPressed()) {
      if (!ConsolePresent()) ExitProgram(3);
      WaitForInput(55);
    }
    std::uint8_t b = ConsoleReadKey();
    char line[16];
    if (b == 0) std::snprintf(line, sizeof line, "00 %02X\n", ConsoleReadKey());
    else std::snprintf(line, sizeof line, "%02X\n", b);
    Record(keysPath, line);
    WriteText(1, 6, 0x0F, "Last key: ");
    ScreenWrite(line);
    if (b == 'q') ExitProgram(0);
  }
}
