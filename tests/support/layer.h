// The layers a test program links. Each folder's program links its own
// layer's library and the ones below it, and one layer_<folder>.cpp that
// says how those layers are put back to their start and joined, so that a
// host test needs the host layer only and a terminal test no session.
#pragma once

namespace testsupport {

// The host settings read again, then every module of the linked layers back
// to its start state, from the highest linked layer down (as ResetRuntime
// does for the whole door). The tables of procedures stay as installed.
void ResetLayers();
// Each linked layer's table of procedures from above, as the door installs
// it (door/runtime_start.cpp), with the entries that the linked layers fill;
// the others are empty, so what they would do does not happen.
void InstallLayerSlots();
// Stops (true) or restarts the watch's clock of the caller's minutes. Below
// the supervision layer no watch is linked and nothing counts the minutes.
void FreezeCallersTime(bool frozen);

}  // namespace testsupport
