// Starting the runtime: the session layer's initialisation, then every
// procedure slot through which a lower layer calls a higher one.
#pragma once

// Installs the procedure slots, in the order written in runtime_start.cpp.
// Programs that drive the runtime without RuntimeInit (tests, probes,
// benchmarks, fuzz targets) call this once at their start.
void InstallRuntimeSlots();
// Program start: RuntimeInit, the slots, then the hotkey table's defaults and
// the user editor's hotkey. Door start-up (DoorStartUp) follows it.
void StartRuntime(int argc, char** argv);
// Puts every module back to its start state, from the door down to the host
// layer, after reading the host settings again: what a test or a fuzz input
// starts from. The procedure slots, the hotkey table, the exit procedure and
// the end hook stay as installed.
void ResetRuntime();
