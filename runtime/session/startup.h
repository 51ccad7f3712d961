// Runtime initialisation and door start-up: finding the BBS, its directories,
// CONFIG.RA and MODEM.RA images, the node and port, and security limits.
// The images, the door's and the BBS's directories and the node number are
// kept in runtime/records/bbsconfig.h, where every layer reads them; this
// module fills them through that module's operations, and owns the start-up
// directory, the port number, the shell texts and whether (and where)
// CONFIG.RA was read: read here, changed by start-up itself and by
// SetStartupDir and SetPortNumber. Door start-up takes
// the node's lock (runtime/host/locks.h) before it writes any file; a door
// that finds another door on its node tells its caller and ends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "runtime/base/countedstring.h"
#include "runtime/records/bbsconfig.h"

namespace session {

extern const CountedString& StartupDir;
extern const std::uint8_t& PortNumber;        // from DORINFO1.DEF, 0 = none
extern const CountedString& ShellBeforeText;  // language text 72 framed by CR LF
extern const CountedString& ShellAfterText;   // language text 73 framed by CR LF
// The directory the door started in (RuntimeInit takes the current one),
// where external programs run and the way out returns to.
void SetStartupDir(const CountedString& dir);
// The caller's port as DORINFO1.DEF names it (0: none).
void SetPortNumber(std::uint8_t port);

// The log file name as configured (before upper-casing and "*N").
CountedString LogFileName();
// A directory with a separator appended unless it is empty or already ends in
// ":", "\" or "/"; DOS-style paths get "\", POSIX paths "/".
CountedString AddSeparator(std::string_view path);

// Runs once at program start, before the door program's own code (through
// StartRuntime, door/runtime_start.cpp, which installs the exit procedure
// before it and the procedure tables after it).
void RuntimeInit(int argc, char** argv);
// Door start-up. Once the output device is installed it runs the first
// supervision, draws the status line and installs the watch handlers, each
// through the session layer's table (procs.h).
void DoorStartUp();
void ApplySecurityLevel(std::uint16_t level);
// Back to the start state: no start-up directory, no port, CONFIG.RA not read.
void ResetStartup();

}  // namespace session
