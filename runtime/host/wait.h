// The door's waits: for a key, a received byte or the end of a tick, and the
// plain delay. Each wait first pushes the line's buffered output and brings
// the console up to date, so that what the door showed is seen while it
// waits; with test clock procedures installed (ClockInstall) a wait lets the
// test's time pass instead. Every wait is counted by the clock
// (ClockWaitCount). This module sits above the line and the console and
// keeps no state of its own.
#pragma once

// Blocks until input may be there: at most ms, or until the caller's line or
// the sysop's console has input. A signal ends the wait early.
void WaitForInput(int ms);
// A plain delay of ms that input does not end.
void WaitDelay(int ms);
