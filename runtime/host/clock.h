// Time for the runtime: the PC timer tick count (18.2 ticks a second since
// local midnight), the date and time of day, and the count of the door's
// waits. The waits themselves are the wait module's (wait.h); the clock
// calls no other module. A test installs its own clock procedures to drive
// time without sleeping.
// This module owns the clock's state: the start of the count, the last tick
// read and the count of waits (ClockReset).
#pragma once

#include <cstdint>

constexpr std::uint32_t TicksPerMinute = 1092;
// The tick count at midnight, where it starts again from 0.
constexpr std::uint32_t TicksPerDay = 0x1800B0;
constexpr std::int64_t MsPerDay = 86400000;

// The tick count elapsedMs after a start at startMsOfDay milliseconds past
// midnight, at 18.2 ticks a second (65536 ticks an hour, as the PC timer),
// starting again from 0 at each midnight it passes.
constexpr std::uint32_t TicksAfter(std::uint32_t startMsOfDay, std::int64_t elapsedMs) {
  std::int64_t ms = (static_cast<std::int64_t>(startMsOfDay) + elapsedMs) % MsPerDay;
  if (ms < 0) ms += MsPerDay;
  return static_cast<std::uint32_t>(static_cast<std::uint64_t>(ms) * 1193182ULL / 65536ULL / 1000ULL);
}

// The ticks from one count to a later one, across midnight too: the ticks up
// to midnight and those since both count (a "from" past a day's count, from a
// clock set back, counts none before midnight).
constexpr std::uint32_t TicksBetween(std::uint32_t from, std::uint32_t to) {
  return to >= from ? to - from : (from < TicksPerDay ? TicksPerDay - from : 0) + to;
}

struct ClockTime {
  int Year;   // e.g. 1995
  int Month;  // 1-12
  int Day;    // 1-31
  int Hour, Minute, Second, Hundredths;
  int Weekday;  // 0 = Sunday
};

struct ClockProcs {
  std::uint32_t (*Ticks)();
  ClockTime (*Now)();
  // Stands for a wait of the door of at most ms milliseconds (WaitForInput,
  // WaitDelay): lets the test's time pass instead of blocking.
  void (*Idle)(int ms);
};

// Installs test clock procedures; nullptr puts the system clock back.
void ClockInstall(const ClockProcs* procs);

// The tick count. The system clock's count runs on the monotonic clock from
// the local time of day at its first read, so a step of the system time
// (a time server, date -s) neither adds ticks nor takes them away; only the
// date and time of day (ClockNow) follow the system time.
std::uint32_t ClockTicks();
// The tick count of a real time (seconds and nanoseconds since the epoch):
// its local time of day in the zone the C library has now. The system clock's
// count starts here at its first read.
std::uint32_t ClockTicksAt(std::int64_t seconds, long nanoseconds);
ClockTime ClockNow();
// How many waits the door has begun: tells whether it waited between two points.
std::uint32_t ClockWaitCount();
// A wait begins: counted for ClockWaitCount.
void ClockCountWait();
// With test clock procedures installed, lets ms pass on them (their Idle) in
// place of the wait and returns true; with the system clock returns false,
// and the wait blocks in the operating system.
bool ClockTestIdle(int ms);
// Time went by outside the tick reads (the door blocked): the next read looks
// at the clock itself.
void ClockTimePassed();
// Sleeps ms in the operating system; a signal ends the sleep early. The next
// tick read looks at the clock itself. Not counted.
void ClockSystemSleep(int ms);
// Counts a wait made outside the wait module (the door blocked while a program
// ran) and makes the next tick read look at the clock itself.
void ClockNoteWait();
// Back to the start state: the next read of the system clock starts the count
// again from the local time of day, and no wait has been counted. The test
// clock procedures stay installed.
void ClockReset();
