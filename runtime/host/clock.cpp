#include "runtime/host/clock.h"

#include <poll.h>
#include <sys/time.h>
#include <time.h>

#include <cerrno>

#include "runtime/host/console.h"
#include "runtime/host/exit.h"
#include "runtime/host/line.h"

namespace {

const ClockProcs* Installed = nullptr;
std::uint32_t Waits = 0;  // ClockIdle and ClockSleep calls so far

// The local time of day of the last real-time second converted. The tick
// count is read at every key poll, so the conversion to local time (the
// midnight, the UTC offset) is made once per second, and again at once when
// the zone changes (TZ set and tzset called show in the zone globals).
struct DayMemory {
  std::int64_t Second = -1;
  std::uint64_t SecondOfDay = 0;
  long Zone = 0;
  int Daylight = 0;
  const char* Names[2] = {nullptr, nullptr};
};
DayMemory Day;

bool SameZone() {
  return timezone == Day.Zone && daylight == Day.Daylight && tzname[0] == Day.Names[0] && tzname[1] == Day.Names[1];
}

// Between waits the clock itself is read at every 16th tick read only: key
// polls come microseconds apart while output runs, and a wait makes the next
// read a fresh one.
struct TickMemory {
  bool Valid = false;
  unsigned Reads = 0;
  std::uint32_t Ticks = 0;
};
TickMemory Tick;

std::uint32_t SystemTicks() {
  if (Tick.Valid && (++Tick.Reads & 15) != 0) return Tick.Ticks;
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  Tick.Ticks = ClockTicksAt(now.tv_sec, now.tv_nsec);
  Tick.Valid = true;
  return Tick.Ticks;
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

void SystemIdle(int ms) {
  LineFlush();
  ConsoleRefresh();
  pollfd fds[2];
  int n = 0;
  int lineFd = LineInputFd();
  if (lineFd >= 0) fds[n++] = pollfd{lineFd, POLLIN, 0};
  int consoleFd = ConsoleInputFd();
  if (consoleFd >= 0) fds[n++] = pollfd{consoleFd, POLLIN, 0};
  // EINTR (a signal) simply ends the wait early; the caller re-checks.
  int r = poll(fds, static_cast<nfds_t>(n), ms < 0 ? 0 : ms);
  Tick.Valid = false;
  // What the poll saw spares the next key poll a read that finds nothing;
  // a poll cut short by a signal saw nothing and tells nothing.
  if (r < 0) return;
  if (lineFd >= 0) LineInputPolled(fds[0].revents != 0);
  if (consoleFd >= 0) ConsoleInputPolled(fds[n - 1].revents != 0);
}

void SystemSleep(int ms) {
  if (ms <= 0) return;
  timespec left{ms / 1000, static_cast<long>(ms % 1000) * 1000000L};
  while (nanosleep(&left, &left) != 0 && errno == EINTR) CheckSignals();
  Tick.Valid = false;
}

}  // namespace

void ClockInstall(const ClockProcs* procs) { Installed = procs; }

std::uint32_t ClockTicks() { return Installed ? Installed->Ticks() : SystemTicks(); }

std::uint32_t ClockTicksAt(std::int64_t seconds, long nanoseconds) {
  if (seconds != Day.Second || !SameZone()) {
    time_t secs = static_cast<time_t>(seconds);
    tm local{};
    localtime_r(&secs, &local);
    Day.Second = seconds;
    Day.SecondOfDay = static_cast<std::uint64_t>(local.tm_hour) * 3600 + local.tm_min * 60 + local.tm_sec;
    Day.Zone = timezone;
    Day.Daylight = daylight;
    Day.Names[0] = tzname[0];
    Day.Names[1] = tzname[1];
  }
  // Milliseconds since local midnight, at 18.2 ticks a second (65536 ticks an hour, as the PC timer).
  std::uint64_t ms = Day.SecondOfDay * 1000 + static_cast<std::uint64_t>(nanoseconds / 1000000);
  return static_cast<std::uint32_t>(ms * 1193182ULL / 65536ULL / 1000ULL);
}

ClockTime ClockNow() { return Installed ? Installed->Now() : SystemNow(); }

std::uint32_t ClockWaitCount() { return Waits; }

void ClockIdle(int ms) {
  ++Waits;
  CheckSignals();
  if (Installed) Installed->Idle(ms);
  else SystemIdle(ms);
}

void ClockSleep(int ms) {
  ++Waits;
  if (Installed) {
    Installed->Idle(ms);
    return;
  }
  LineFlush();
  ConsoleRefresh();
  SystemSleep(ms);
}
