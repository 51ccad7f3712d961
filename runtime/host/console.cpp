// Placeholder: this module is being written; every operation does nothing yet.
#include "runtime/host/console.h"
void ConsoleInit() {}
bool ConsolePresent() { return false; }
void ConsoleRefresh(bool) {}
void ConsoleRefreshSoon() {}
bool ConsoleKeyPressed() { return false; }
std::uint8_t ConsoleReadKey() { return 27; }
int ConsoleInputFd() { return -1; }
void ConsoleBell() {}
void ConsoleSuspend() {}
void ConsoleResume() {}
void ConsoleRestore() {}
void ConsoleEchoToStderr(const char*, std::size_t) {}
