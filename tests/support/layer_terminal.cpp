// The terminal layer's test program: kestra_terminal and the layers below.
// Nothing above it is linked, so its table of procedures stays empty: no
// supervision runs, no log line is written, every language text is empty.
#include "runtime/host/settings.h"
#include "runtime/terminal/procs.h"
#include "runtime/terminal/reset.h"
#include "support/layer.h"

namespace testsupport {

void ResetLayers() {
  ReloadHostSettings();
  terminal::ResetTerminalAndBelow();
}

void InstallLayerSlots() { terminal::TerminalInstall(nullptr); }

void FreezeCallersTime(bool) {}

}  // namespace testsupport
