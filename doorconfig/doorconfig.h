// KESTRA.CFG: the door's 13-byte configuration record, shared by kestra and
// kestracfg. This module owns DoorConfig and the open KESTRA.CFG. The door
// program reads its fields; kestracfg changes one at a time through
// SetDoorConfigByte, and a whole record is replaced only here (LoadDoorConfig,
// SetDoorConfig, ResetDoorConfig).
#pragma once

#include <cstdint>
#include <string_view>

#include "runtime/host/files.h"

namespace doorconfig {

#pragma pack(push, 1)
struct DoorConfigRecord {
  std::uint8_t MenuX;
  std::uint8_t MenuY;
  std::uint8_t AnswerX;
  std::uint8_t AnswerY;
  std::uint8_t HighlightFore;
  std::uint8_t HighlightBack;
  std::uint8_t PlainFore;
  std::uint8_t PlainBack;
  std::uint8_t AnswerHighFore;
  std::uint8_t AnswerHighBack;
  std::uint8_t AnswerLowFore;
  std::uint8_t AnswerLowBack;
  std::uint8_t RealNameAllowed;
};
#pragma pack(pop)
static_assert(sizeof(DoorConfigRecord) == 13);

extern const DoorConfigRecord& DoorConfig;
// One field of the record, named as &DoorConfigRecord::MenuX and so on.
using DoorConfigByte = std::uint8_t DoorConfigRecord::*;
// One field set, the file left as it is.
void SetDoorConfigByte(DoorConfigByte field, std::uint8_t value);
// The whole record replaced, the file left as it is.
void SetDoorConfig(const DoorConfigRecord& record);

// Opens path (read/write, compatibility sharing) and reads record 0; keeps the
// file open. Returns a DOS error code (100 for a file shorter than 13 bytes).
int LoadDoorConfig(std::string_view path);
// Opens path again, writes record 0, closes. A DOS error code.
int StoreDoorConfig(std::string_view path);
// Writes record 0 over a file the caller opened, and closes it: kestracfg
// opens the file before each change, so a lost file shows before the typing.
int StoreDoorConfig(DosFile& file);
void CloseDoorConfig();
// The file LoadDoorConfig opened is still open (the door keeps it from
// start-up to its banner).
bool DoorConfigOpen();
// Back to the start state: the file closed, the record zero.
void ResetDoorConfig();

}  // namespace doorconfig
