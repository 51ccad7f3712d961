/*
 * Chains the resets from the top layer down: hotkeys, status line and watch first, then the
 * session layer's own.
 */
#include "runtime/supervision/reset.h"

#include "runtime/session/reset.h"
#include "runtime/supervision/hotkeys.h"
#include "runtime/supervision/statusline.h"
#include "runtime/supervision/watch.h"

namespace supervision {

void ResetSupervisionAndBelow() {
  ResetHotkeys();
  ResetStatusLine();
  ResetWatch();
  session::ResetSessionAndBelow();
}

}  // namespace supervision
