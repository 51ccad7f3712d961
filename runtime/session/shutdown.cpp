// Placeholder: this module is being written; every operation does nothing yet.
#include "runtime/session/shutdown.h"
void DoorExitHandler() {}
void WriteLogLine(std::string_view) {}
