// Starting the runtime: the session layer's initialisation, then the table of
// procedures through which each lower layer calls the higher ones.
#pragma once

namespace door {

// Installs each layer's table of procedures from above (the terminal
// layer's, the session layer's), in the order written in runtime_start.cpp.
// Programs that drive the runtime without RuntimeInit (tests, probes,
// benchmarks, fuzz targets) call this once at their start.
void InstallRuntimeSlots();
// Program start: the exit procedure, RuntimeInit, the tables, then the hotkey
// table's defaults and the user editor's hotkey. Door start-up (DoorStartUp)
// follows it.
void StartRuntime(int argc, char** argv);
// Puts every module back to its start state, from the door down to the host
// layer, after reading the host settings again: what a test or a fuzz input
// starts from. The procedure tables, the hotkey table, the exit procedure and
// the end hook stay as installed.
void ResetRuntime();

}  // namespace door
