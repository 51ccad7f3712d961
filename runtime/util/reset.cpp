/*
 * Resets the text helpers first, then the host layer beneath.
 */
#include "runtime/util/reset.h"

#include "runtime/host/reset.h"
#include "runtime/util/text.h"

namespace util {

void ResetUtilAndBelow() {
  ResetText();
  HostReset();
}

}  // namespace util
