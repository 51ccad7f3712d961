// The helpers' layer as a whole: its modules back to their start state, then
// the host layer's.
#pragma once

namespace util {

void ResetUtilAndBelow();

}  // namespace util
