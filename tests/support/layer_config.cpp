// The configuration editor's test program: what kestracfg links, the door
// configuration and the helpers with the host layer below them.
#include "doorconfig/doorconfig.h"
#include "runtime/host/settings.h"
#include "runtime/util/reset.h"
#include "support/layer.h"

namespace testsupport {

void ResetLayers() {
  ReloadHostSettings();
  doorconfig::ResetDoorConfig();
  util::ResetUtilAndBelow();
}

void InstallLayerSlots() {}

void FreezeCallersTime(bool) {}

}  // namespace testsupport
