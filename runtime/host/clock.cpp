#include "runtime/host/clock.h"

#include <time.h>

#include "runtime/host/monotonic.h"

namespace {

const ClockProcs* Installed = nullptr;

struct ClockState {
  std::uint32_t Waits = 0;  // waits begun so far
  // Where the count started: the monotonic clock then and the local time of
  // day it stood for. The count runs on the monotonic clock from there.
  bool Started = false;
  std::int64_t StartMonotonicMs = 0;
  std::uint32_t StartMsOfDay = 0;
  // Between waits the clock itself is read at every 16th tick read only: key
  // polls come microseconds apart while output runs, and a wait makes the
  // next read a fresh one.
  bool TickValid = false;
  unsigned Reads = 0;
  std::uint32_t Ticks = 0;
};
ClockState Clock;

// The local time of day of a real time, in milliseconds since midnight.
std::uint32_t MsOfDayAt(std::int64_t seconds, long nanoseconds) {
  time_t secs = static_cast<time_t>(seconds);
  tm local{};
  localtime_r(&secs, &local);
  std::uint32_t second = static_cast<std::uint32_t>(local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec);
  return second * 1000 + static_cast<std::uint32_t>(nanoseconds / 1000000);
}

std::uint32_t SystemTicks() {
  if (Clock.TickValid && (++Clock.Reads & 15) != 0) return Clock.Ticks;
  std::int64_t now = MonotonicMs();
  if (!Clock.Started) {
    timespec wall{};
    clock_gettime(CLOCK_REALTIME, &wall);
    Clock.StartMonotonicMs = now;
    Clock.StartMsOfDay = MsOfDayAt(wall.tv_sec, wall.tv_nsec);
    Clock.Started = true;
  }
  Clock.Ticks = TicksAfter(Clock.StartMsOfDay, now - Clock.StartMonotonicMs);
  Clock.TickValid = true;
  return Clock.Ticks;
}

ClockTime SystemNow() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  time_t secs = now.tv_sec;
  tm local{};
  localtime_r(&secs, &local);
  return ClockTime{local.tm_year + 1900,
                   local.tm_mon + 1,
                   local.tm_mday,
                   local.tm_hour,
                   local.tm_min,
                   local.tm_sec,
                   static_cast<int>(now.tv_nsec / 10000000),
                   local.tm_wday};
}

}  // namespace

void ClockInstall(const ClockProcs* procs) { Installed = procs; }

std::uint32_t ClockTicks() { return Installed ? Installed->Ticks() : SystemTicks(); }

std::uint32_t ClockTicksAt(std::int64_t seconds, long nanoseconds) {
  return TicksAfter(MsOfDayAt(seconds, nanoseconds), 0);
}

ClockTime ClockNow() { return Installed ? Installed->Now() : SystemNow(); }

std::uint32_t ClockWaitCount() { return Clock.Waits; }

void ClockCountWait() { ++Clock.Waits; }

bool ClockTestIdle(int ms) {
  if (!Installed) return false;
  Installed->Idle(ms);
  return true;
}

void ClockTimePassed() { Clock.TickValid = false; }

void ClockSystemSleep(int ms) {
  if (ms <= 0) return;
  timespec left{ms / 1000, static_cast<long>(ms % 1000) * 1000000L};
  nanosleep(&left, nullptr);
  Clock.TickValid = false;
}

void ClockNoteWait() {
  ClockCountWait();
  ClockTimePassed();
}

void ClockReset() { Clock = ClockState{}; }
