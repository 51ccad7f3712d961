// The helpers' test program: kestra_util and the host layer.
#include "runtime/host/settings.h"
#include "runtime/util/reset.h"
#include "support/layer.h"

namespace testsupport {

void ResetLayers() {
  ReloadHostSettings();
  util::ResetUtilAndBelow();
}

void InstallLayerSlots() {}

void FreezeCallersTime(bool) {}

}  // namespace testsupport
