// The exit handler that ends every run in order, and the BBS log writer.
#pragma once

#include <string_view>

// The runtime's exit procedure (installed by RuntimeInit).
void DoorExitHandler();
// Appends one line to the BBS log; every failure is silent.
void WriteLogLine(std::string_view text);
