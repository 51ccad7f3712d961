#include "runtime/util/reset.h"

#include "runtime/host/reset.h"
#include "runtime/util/text.h"

void ResetUtilAndBelow() {
  ResetText();
  HostReset();
}
