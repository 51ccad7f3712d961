// The one global ExitInfo record and the texts made from its fields.
#include "runtime/records/exitinfo.h"

#include "runtime/util/text.h"

ExitInfoRecord ExitInfo{};

CountedString FlagSetText(std::uint8_t flags) {
  CountedString s;
  for (unsigned v = flags; v != 0; v >>= 1) s.Append((v & 1) ? 'X' : '-');
  return PadRight(s.View(), 8, '-');
}

void ResetExitInfoRecord() { ExitInfo = ExitInfoRecord{}; }
