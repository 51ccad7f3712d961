// The host layer's test program: kestra_host only.
#include "runtime/host/reset.h"
#include "runtime/host/settings.h"
#include "support/layer.h"

namespace testsupport {

void ResetLayers() {
  ReloadHostSettings();
  HostReset();
}

void InstallLayerSlots() {}

void FreezeCallersTime(bool) {}

}  // namespace testsupport
