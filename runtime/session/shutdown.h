// The exit handler that ends every run in order, and the BBS log writer.
#pragma once

#include <string_view>

namespace session {

// The runtime's exit procedure (installed by StartRuntime, door/runtime_start.cpp).
void DoorExitHandler();
// Appends one line to the BBS log, whole or not at all. Nothing the caller
// sees fails; a line that cannot be written is reported to the sysop on
// standard error (not where that may be the caller's terminal).
void WriteLogLine(std::string_view text);

}  // namespace session
