// One door per node and one per console. While a door runs it holds an
// exclusive lock for its node, on the lock file KESTRA.LCK beside the node's
// EXITINFO.BBS, and one on the sysop's terminal it shows the screen on. Both
// are locks of an open file description: they go with the door's own
// descriptor, so a door that dies leaves none behind, and a program the door
// runs does not inherit them (close-on-exec). The lock file is never the lock
// by being there: it stays, empty, and only a held lock on it counts.
// This module owns the two lock descriptors.
#pragma once

#include <string>
#include <string_view>

enum class LockTaken {
  Yes,
  Busy,         // another door holds it
  Unavailable,  // no lock can be had here (why: FileFailure()); nothing is held
};

// Takes the node lock for the EXITINFO.BBS at exitInfoPath (a DOS or POSIX
// path); a node lock held before is given up first. The sharing locks of the
// files themselves are another matter: the lock lies on a file of its own, so
// it never stands in the way of a load or store of EXITINFO.BBS.
LockTaken NodeLockTake(std::string_view exitInfoPath);
// The lock file of the last take, as an absolute POSIX path ("" before one).
const std::string& NodeLockPath();
void NodeLockRelease();

// Takes the lock of the terminal behind fd. It lies on the terminal's device
// node, also when fd is /dev/tty, which is a device node of its own that every
// process opens: then on the terminal /dev/tty stands for. device is the node
// locked (or found busy). A descriptor that is no terminal is Unavailable.
LockTaken TerminalLockTake(int fd, std::string& device);
void TerminalLockRelease();

// Back to the start state: both locks given up.
void LocksReset();
