// The watch over the call: carrier, time limit, minutes used, inactivity
// handlers and the supervised delay. This module owns the watch counters and
// TimeFrozen: read here, changed by the watch itself, FreezeTime and
// SetMinuteTicks.
#pragma once

#include <cstdint>

namespace supervision {

extern const std::int32_t& LastTickCount;
extern const std::uint16_t& MinuteTicks;
extern const bool& TimeFrozen;
// The time-warning handler: called with the caller's remaining minutes each
// time a minute has been taken off; empty, nothing is said. Door start-up
// installs the default one; a door may put its own in its place. Read here,
// changed through SetTimeWarningHandler.
using TimeWarningProc = void (*)(std::uint16_t minutesLeft);
extern const TimeWarningProc& TimeWarningHandler;
// Installs handler (nullptr: none) and returns the one it replaces.
TimeWarningProc SetTimeWarningHandler(TimeWarningProc handler);

// Stops (true) or restarts the clock of the caller's minutes, as while an
// external program runs; returns whether it was stopped before.
bool FreezeTime(bool frozen);
// The ticks counted towards the next minute of the caller's time (a full
// minute's worth: the next check takes a minute off).
void SetMinuteTicks(std::uint16_t ticks);
void CountTicks();
// Inactivity counts afresh from now (an external program has run): the ticks
// since the last count are held for the caller's minutes, which the next
// count takes as ever (unless the time is frozen then), but never become idle
// time.
void RestartInactivity();
void SuperviseCall();
void AdjustTime(std::int16_t minutes);
void SupervisedDelay(std::uint16_t ms);
void DefaultTimeWarning(std::uint16_t minutesLeft);
bool DefaultInactivity(std::uint16_t minutes);
// Installs the default time-warning and inactivity handlers, and the
// supervision that the caller's line runs while a transmit or drain waits.
void InstallDefaultWatchHandlers();
// The supervision a waiting transmit or drain keeps running: the carrier and
// time check and the inactivity check, which may end the call. False when it
// could not do its work (the minute loop runs further up, or the watch stopped).
bool SuperviseWhileWaiting();
// Stops the watch for good before an orderly end, so that output made on the
// way out (which polls keys) cannot end the program a second time.
void StopWatch();
// Back to the start state: the counters, the flags, no time-warning handler
// and no supervision of the line's waits.
void ResetWatch();

}  // namespace supervision
