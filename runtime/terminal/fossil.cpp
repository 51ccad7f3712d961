// Placeholder: this module is being written; every operation does nothing yet.
#include "runtime/terminal/fossil.h"
std::uint16_t CommPort = NoCommPort;
void SetCommPort(std::uint16_t port) { CommPort = port; }
void FossilOpen() {}
void FossilClose() {}
std::uint16_t FossilStatus() { return 0; }
void SendByte(std::uint8_t) {}
void SendString(std::string_view) {}
std::uint8_t ReceiveByte() { return 0; }
bool ByteAvailable() { return false; }
bool CarrierPresent() { return false; }
void WaitOutputDrained() {}
void PurgeOutput() {}
void SetDtr(bool) {}
