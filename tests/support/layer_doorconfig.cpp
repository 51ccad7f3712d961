// The door configuration's test program: kestra_doorconfig and the host
// layer, the only one it stands on.
#include "doorconfig/doorconfig.h"
#include "runtime/host/reset.h"
#include "runtime/host/settings.h"
#include "support/layer.h"

namespace testsupport {

void ResetLayers() {
  ReloadHostSettings();
  doorconfig::ResetDoorConfig();
  HostReset();
}

void InstallLayerSlots() {}

void FreezeCallersTime(bool) {}

}  // namespace testsupport
