// The door's test program: the whole door, joined and reset as the program
// does it.
#include "door/runtime_start.h"
#include "runtime/supervision/watch.h"
#include "support/layer.h"

namespace testsupport {

void ResetLayers() { door::ResetRuntime(); }

void InstallLayerSlots() { door::InstallRuntimeSlots(); }

void FreezeCallersTime(bool frozen) { supervision::FreezeTime(frozen); }

}  // namespace testsupport
