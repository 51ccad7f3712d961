// The one global ExitInfo record and the texts made from its fields.
#include "runtime/records/exitinfo.h"

#include <cstring>

#include "runtime/util/text.h"

namespace records {

ExitInfoRecord ExitInfo{};

CountedString FlagSetText(std::uint8_t flags) {
  CountedString s;
  for (unsigned v = flags; v != 0; v >>= 1) s.Append((v & 1) ? 'X' : '-');
  return util::PadRight(s.View(), 8, '-');
}

void SetExitInfoBytes(const void* bytes, std::size_t count) {
  if (count > ExitInfoSize) count = ExitInfoSize;
  if (count) std::memcpy(&ExitInfo, bytes, count);
}

void ResetExitInfoRecord() { ExitInfo = ExitInfoRecord{}; }

}  // namespace records
