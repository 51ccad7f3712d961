// The supervision layer's test program: kestra_supervision and the layers
// below, which are all that the tables of procedures name.
#include "runtime/host/settings.h"
#include "runtime/supervision/reset.h"
#include "runtime/supervision/watch.h"
#include "support/layer.h"
#include "support/supervisionslots.h"

namespace testsupport {

void ResetLayers() {
  ReloadHostSettings();
  supervision::ResetSupervisionAndBelow();
}

void InstallLayerSlots() { InstallSupervisionSlots(); }

void FreezeCallersTime(bool frozen) { supervision::FreezeTime(frozen); }

}  // namespace testsupport
