// A door as start-up leaves it, for the tests of the terminal layer and the
// layers above: every linked module at its start and the linked layers
// joined, the test clock, the caller on the in-memory line at port 0 (or at
// the sysop's keyboard), the door active with the caller's terminal modes,
// and the output device installed. A test that needs another door says so
// through DoorStart.
#pragma once

#include "runtime/host/line.h"
#include "runtime/terminal/fossil.h"
#include "runtime/terminal/keys.h"
#include "runtime/terminal/output.h"
#include "support/layer.h"
#include "support/testclock.h"

namespace testsupport {

// What the caller's terminal understands.
enum class Terminal { Plain, Ansi, Avatar };

inline void SetTerminal(Terminal terminal) {
  terminal::SetTerminalModes(terminal == Terminal::Ansi, terminal == Terminal::Avatar);
}

struct DoorStart {
  // The caller at the sysop's keyboard (a BaudRate of 0): no line is opened
  // and nothing is sent.
  bool LocalLogin = false;
  Terminal Modes = Terminal::Plain;
  // The sysop's keyboard; nullptr is the console's, as in the door.
  const terminal::LocalKeyProcs* Keyboard = nullptr;
  // The watch takes no minutes off the caller while the test's clock runs
  // (only where the watch is linked).
  bool TimeFrozen = false;
};

// The door's part of start-up on top of what a test has set up already: the
// caller's line, the door active with the caller's terminal, the output
// device installed.
inline void OpenDoor(const DoorStart& start = {}) {
  if (!start.LocalLogin) {
    LineOpenTestDouble();
    LineSetTestCarrier(true);
    terminal::SetCommPort(0);
    terminal::FossilOpen();
  }
  terminal::SetLocalLogin(start.LocalLogin);
  terminal::SetDoorActive(true);
  SetTerminal(start.Modes);
  terminal::InstallDoorOutput();
  FreezeCallersTime(start.TimeFrozen);
}

// Every linked module at its start and the linked layers joined, the test
// clock and the sysop's keyboard, then the door opened as set out in start;
// what start-up sent is dropped.
inline void StartDoor(const DoorStart& start = {}) {
  ResetLayers();
  InstallLayerSlots();
  testclock::Install();
  terminal::InstallLocalKeySource(start.Keyboard);
  OpenDoor(start);
  LineTakeSent();
}

// Every linked module back to its start, and the system's clock again.
inline void EndDoor() {
  ResetLayers();
  testclock::Uninstall();
}

}  // namespace testsupport
