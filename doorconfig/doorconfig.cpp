#include "doorconfig/doorconfig.h"

#include <cstring>

namespace doorconfig {

[[maybe_unused]] constexpr std::uint16_t KestraModule = 0x0013;

namespace {

struct DoorConfigState {
  DoorConfigRecord DoorConfig{};
  DosFile File;  // kept open by the door from start-up to its banner
};
DoorConfigState Config;

}  // namespace

const DoorConfigRecord& DoorConfig = Config.DoorConfig;

int LoadDoorConfig(std::string_view path) {
  CloseDoorConfig();
  int err = FileOpen(Config.File, path, FileMode::ReadWrite, FileShare::Compat);
  if (err != DosOk) return err;
  DoorConfigRecord record{};
  std::size_t got = 0;
  err = FileReadAt(Config.File, 0, &record, sizeof record, &got);
  if (err == DosOk && got < sizeof record) err = DosReadError;  // a short record is a read error
  if (err != DosOk) {
    CloseDoorConfig();
    return err;
  }
  SetDoorConfig(record);
  return DosOk;
}

void SetDoorConfig(const DoorConfigRecord& record) { Config.DoorConfig = record; }

void SetDoorConfigByte(DoorConfigByte field, std::uint8_t value) { Config.DoorConfig.*field = value; }

int StoreDoorConfig(std::string_view path) {
  DosFile file;
  int err = FileOpen(file, path, FileMode::ReadWrite, FileShare::Compat);
  if (err != DosOk) return err;
  return StoreDoorConfig(file);
}

int StoreDoorConfig(DosFile& file) {
  // Only record 0 is written; whatever follows it in the file stays as it was.
  int err = FileWriteAt(file, 0, &DoorConfig, sizeof DoorConfig);
  FileClose(file);
  return err;
}

void CloseDoorConfig() { FileClose(Config.File); }

bool DoorConfigOpen() { return Config.File.IsOpen(); }

void ResetDoorConfig() {
  CloseDoorConfig();
  Config.DoorConfig = DoorConfigRecord{};
}

}  // namespace doorconfig
