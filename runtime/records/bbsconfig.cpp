// The BBS's configuration images, directories and node, and the fields read
// out of the images.
#include "runtime/records/bbsconfig.h"

#include <cstring>
#include <string_view>

namespace records {

namespace {

// The initializers here are the start state itself: ResetBbsConfig assigns a fresh value, so a new
// member needs its initializer here and nothing else to be reset.
struct BbsConfigState {
  std::uint8_t ConfigImage[ConfigImageSize] = {};
  std::uint8_t ModemImage[ModemImageSize] = {};
  CountedString DoorDir, WorkingDir, SystemDir;
  std::uint8_t NodeNumber = 1;
};
BbsConfigState BbsConfig;

}  // namespace

// Read-only names for the members of BbsConfig: a setter's change shows through them at once,
// without a copy.
const std::uint8_t (&ConfigImage)[ConfigImageSize] = BbsConfig.ConfigImage;
const std::uint8_t (&ModemImage)[ModemImageSize] = BbsConfig.ModemImage;
const CountedString& DoorDir = BbsConfig.DoorDir;
const CountedString& WorkingDir = BbsConfig.WorkingDir;
const CountedString& SystemDir = BbsConfig.SystemDir;
const std::uint8_t& NodeNumber = BbsConfig.NodeNumber;

namespace {

// A longer input is cut without notice; a count of zero touches nothing, so bytes may then be
// null.
void PutBytes(std::uint8_t* image, std::size_t size, const void* bytes, std::size_t count) {
  if (count > size) count = size;
  if (count) std::memcpy(image, bytes, count);
}

void PutByte(std::uint8_t* image, std::size_t size, std::size_t offset, std::uint8_t value) {
  if (offset < size) image[offset] = value;
}

void PutField(std::uint8_t* image, std::size_t size, std::size_t offset, std::string_view text,
              std::size_t maxLength) {
  // Past this check size - offset - 1 cannot wrap below zero, which the clamp further down relies
  // on.
  if (offset >= size) return;
  std::size_t n = text.size() > maxLength ? maxLength : text.size();
  // One byte is taken by the length: at offset 1150 of the 1159-byte modem image at most 8
  // characters fit, and at the last offset only a zero length is written.
  if (n > size - offset - 1) n = size - offset - 1;
  if (n > CountedString::MaxLength) n = CountedString::MaxLength;
  image[offset] = static_cast<std::uint8_t>(n);
  if (n) std::memcpy(image + offset + 1, text.data(), n);
}

// The stored length is cut to the field, then to the image: a length byte of 200 in a field of 60
// gives 60 characters, and an offset outside the image gives an empty string.
CountedString ImageString(const std::uint8_t* image, std::size_t size, std::size_t offset, std::size_t maxLength) {
  if (offset >= size) return {};
  std::size_t n = image[offset];
  if (n > maxLength) n = maxLength;
  if (n > size - offset - 1) n = size - offset - 1;
  return CountedString(std::string_view(reinterpret_cast<const char*>(image + offset + 1), n));
}

}  // namespace

// With no field size to cut to, a length byte too large runs on into the fields behind;
// ConfigField stops at the field's own end.
CountedString ConfigString(std::size_t offset) {
  return ImageString(ConfigImage, ConfigImageSize, offset, CountedString::MaxLength);
}
CountedString ConfigField(std::size_t offset, std::size_t maxLength) {
  return ImageString(ConfigImage, ConfigImageSize, offset, maxLength);
}
CountedString ModemString(std::size_t offset) {
  return ImageString(ModemImage, ModemImageSize, offset, CountedString::MaxLength);
}
bool MultiLineSystem() { return ConfigImage[ConfigOffset::MultiLine] != 0; }

void SetConfigImage(const void* bytes, std::size_t count) {
  PutBytes(BbsConfig.ConfigImage, ConfigImageSize, bytes, count);
}
void SetModemImage(const void* bytes, std::size_t count) { PutBytes(BbsConfig.ModemImage, ModemImageSize, bytes, count); }

void ClearBbsImages() {
  std::memset(BbsConfig.ConfigImage, 0, ConfigImageSize);
  std::memset(BbsConfig.ModemImage, 0, ModemImageSize);
}

void SetConfigByte(std::size_t offset, std::uint8_t value) {
  PutByte(BbsConfig.ConfigImage, ConfigImageSize, offset, value);
}
void SetModemByte(std::size_t offset, std::uint8_t value) { PutByte(BbsConfig.ModemImage, ModemImageSize, offset, value); }

void SetConfigField(std::size_t offset, std::string_view text, std::size_t maxLength) {
  PutField(BbsConfig.ConfigImage, ConfigImageSize, offset, text, maxLength);
}
void SetModemField(std::size_t offset, std::string_view text, std::size_t maxLength) {
  PutField(BbsConfig.ModemImage, ModemImageSize, offset, text, maxLength);
}

void SetDoorDir(const CountedString& dir) { BbsConfig.DoorDir = dir; }
void SetWorkingDir(const CountedString& dir) { BbsConfig.WorkingDir = dir; }
void SetSystemDir(const CountedString& dir) { BbsConfig.SystemDir = dir; }
void SetNodeNumber(std::uint8_t node) { BbsConfig.NodeNumber = node; }

// Assigned in place, so the references above stay bound to the same object.
void ResetBbsConfig() { BbsConfig = BbsConfigState{}; }

}  // namespace records
