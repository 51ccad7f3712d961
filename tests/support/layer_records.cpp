// The BBS records' test program: kestra_records and the layers below.
#include "runtime/host/settings.h"
#include "runtime/records/reset.h"
#include "support/layer.h"

namespace testsupport {

void ResetLayers() {
  ReloadHostSettings();
  records::ResetRecordsAndBelow();
}

void InstallLayerSlots() {}

void FreezeCallersTime(bool) {}

}  // namespace testsupport
