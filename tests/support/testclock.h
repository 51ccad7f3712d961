// A clock for tests: ticks and the date/time are set by the test, and every
// wait advances the ticks instead of sleeping.
#pragma once

#include "runtime/host/clock.h"

namespace testclock {

extern std::uint32_t Ticks;
extern ClockTime Now;
extern int IdleCalls;

// Installs the test clock with ticks t and the given date and time.
void Install(std::uint32_t t = 100000, ClockTime now = ClockTime{1995, 3, 7, 9, 5, 3, 7, 2});
void Uninstall();
void Advance(std::uint32_t ticks);

}  // namespace testclock
