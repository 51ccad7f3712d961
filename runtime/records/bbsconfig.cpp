// The BBS's configuration images, directories and node, and the fields read
// out of the images.
#include "runtime/records/bbsconfig.h"

#include <string_view>

namespace {

// Holds the two configuration images, the directories and the node in one object and reads text
// fields out of the images. The public names are references bound to its members, so other code
// reads and assigns the state in place. The string accessors go through ImageString, which limits
// the stored length before it builds the string.
struct BbsConfigState {
  std::uint8_t ConfigImage[ConfigImageSize] = {};
  std::uint8_t ModemImage[ModemImageSize] = {};
  CountedString DoorDir, WorkingDir, SystemDir;
  std::uint8_t NodeNumber = 1;
};
BbsConfigState BbsConfig;

}  // namespace

std::uint8_t (&ConfigImage)[ConfigImageSize] = BbsConfig.ConfigImage;
std::uint8_t (&ModemImage)[ModemImageSize] = BbsConfig.ModemImage;
CountedString& DoorDir = BbsConfig.DoorDir;
CountedString& WorkingDir = BbsConfig.WorkingDir;
CountedString& SystemDir = BbsConfig.SystemDir;
std::uint8_t& NodeNumber = BbsConfig.NodeNumber;

namespace {

CountedString ImageString(const std::uint8_t* image, std::size_t size, std::size_t offset, std::size_t maxLength) {
  if (offset >= size) return {};
  std::size_t n = image[offset];
  if (n > maxLength) n = maxLength;
  // The check of offset above keeps this from wrapping; at offset 6330 of the 6331-byte image it
  // leaves 0 characters.
  if (n > size - offset - 1) n = size - offset - 1;
  return CountedString(std::string_view(reinterpret_cast<const char*>(image + offset + 1), n));
}

}  // namespace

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

// Assigns over the object, so the references above stay bound.
void ResetBbsConfig() { BbsConfig = BbsConfigState{}; }
