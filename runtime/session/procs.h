// What the session layer calls in the supervision layer above it: one table
// of procedures, installed once at start-up (door/runtime_start.cpp). An
// empty entry does nothing (FreezeTime then says the clock was running), so
// callers call every entry as it stands.
#pragma once

#include <cstdint>

namespace session {

struct SessionProcs {
  // The watch over the call, run once by door start-up (SuperviseCall).
  void (*Supervise)();
  // Draws a status-line page; pages 11-20 redraw even the page on show
  // (ShowStatusPage): door start-up, the way out, around a program.
  void (*ShowStatusPage)(std::uint8_t page);
  // Stops the watch over the call for good before the way out writes and
  // polls keys (StopWatch).
  void (*StopWatch)();
  // Stops (true) or restarts the clock of the caller's minutes while a
  // program runs; returns whether it was stopped before (empty: the clock is
  // left alone and false is returned).
  bool (*FreezeTime)(bool frozen);
  // Starts the caller's inactivity afresh once a program has run, while the
  // ticks of its run still go to the caller's minutes (RestartInactivity;
  // empty: the program's run counts as inactivity too).
  void (*RestartInactivity)();
  // Installs the default time-warning and inactivity handlers during door
  // start-up (InstallDefaultWatchHandlers; empty: none are installed).
  void (*InstallWatchHandlers)();
};

// Installs the table (copied); nullptr empties every entry.
void SessionInstall(const SessionProcs* procs);
// The table as installed, every entry callable.
const SessionProcs& SessionCalls();

}  // namespace session
