// The host layer as a whole: every host module back to its start state.
#pragma once

// In this order: the clock, the console given back, the node and terminal
// locks let go, the line forgotten, a blank screen, no queued cause lines,
// the exit module's record. The host settings are not read again here
// (ReloadHostSettings).
void HostReset();
