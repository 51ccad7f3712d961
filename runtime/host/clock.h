// Time for the runtime: the PC timer tick count (18.2 ticks a second since
// local midnight), the date and time of day, and waiting without spinning.
// A test installs its own clock procedures to drive time without sleeping.
#pragma once

#include <cstdint>

constexpr std::uint32_t TicksPerMinute = 1092;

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
  // Blocks for at most ms milliseconds or until the caller's line or the
  // sysop's keyboard has input.
  void (*Idle)(int ms);
};

// Installs test clock procedures; nullptr puts the system clock back.
void ClockInstall(const ClockProcs* procs);

std::uint32_t ClockTicks();
// The system clock's tick count at a real time (seconds and nanoseconds since
// the epoch), in the zone the C library has now: what ClockTicks gives then.
std::uint32_t ClockTicksAt(std::int64_t seconds, long nanoseconds);
ClockTime ClockNow();
// Waits until input may be there: pushes buffered line output, refreshes the
// console, then blocks in poll on the line and the console for at most ms.
void ClockIdle(int ms);
// A plain delay that blocks in the operating system (tests' clock advances it).
void ClockSleep(int ms);
// How many times ClockIdle and ClockSleep have been called: tells whether the
// door waited between two points.
std::uint32_t ClockWaitCount();
