// Placeholder: this module is being written; every operation does nothing yet.
#include "runtime/host/line.h"
bool LineOpen(std::uint16_t) { return false; }
void LineClose() {}
bool LineIsOpen() { return false; }
std::uint16_t LineStatus(bool) { return 0; }
void LineSend(std::uint8_t) {}
void LineSendBlock(const std::uint8_t*, std::size_t) {}
int LineReceive() { return -1; }
void LineFlush() {}
void LinePurgeOutput() {}
void LineBreak(bool) {}
void LineSetDtr(bool) {}
int LineInputFd() { return -1; }
bool LineIsStdio() { return false; }
bool LineUsesStdio() { return false; }
