// The user editor's test program: kestra_usereditor and the layers below.
#include "runtime/host/settings.h"
#include "runtime/supervision/watch.h"
#include "runtime/usereditor/reset.h"
#include "support/layer.h"
#include "support/supervisionslots.h"

namespace testsupport {

void ResetLayers() {
  ReloadHostSettings();
  usereditor::ResetUserEditorAndBelow();
}

void InstallLayerSlots() { InstallSupervisionSlots(); }

void FreezeCallersTime(bool frozen) { supervision::FreezeTime(frozen); }

}  // namespace testsupport
