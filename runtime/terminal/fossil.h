// The FOSSIL serial layer: the port number and the operations the door uses on
// the caller's line. With CommPort 255 every operation does nothing.
// This module owns CommPort, read here and set through SetCommPort.
#pragma once

#include <cstdint>
#include <string_view>

namespace terminal {

constexpr std::uint16_t NoCommPort = 255;
constexpr std::uint16_t FossilCarrier = 0x0080;
constexpr std::uint16_t FossilInputWaiting = 0x0100;
constexpr std::uint16_t FossilAllSent = 0x4000;

extern const std::uint16_t& CommPort;

void SetCommPort(std::uint16_t port);
// Back to the start state: no port.
void ResetFossil();
// Ends the program with "Unable to initialize fossil driver!!" and three BELs
// when the line cannot be opened.
void FossilOpen();
void FossilClose();
std::uint16_t FossilStatus();
void SendByte(std::uint8_t byte);
void SendString(std::string_view text);
std::uint8_t ReceiveByte();
bool ByteAvailable();
bool CarrierPresent();
// Waits until everything is sent or the carrier is gone; a drain that the
// line gives up (see LimitOutputWaits) ends early.
void WaitOutputDrained();
// The call is ending: every later transmit or drain waits at most ms from now,
// then what the caller did not take is dropped.
void LimitOutputWaits(std::uint16_t ms);
void PurgeOutput();
void SetDtr(bool on);

}  // namespace terminal
