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

std::uint32_t SystemTicks() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  time_t secs = now.tv_sec;
  tm local{};
  localtime_r(&secs, &local);
  // Milliseconds since local midnight, at 18.2 ticks a second (65536 ticks an hour, as the PC timer).
  std::uint64_t ms = (static_cast<std::uint64_t>(local.tm_hour) * 3600 + local.tm_min * 60 + local.tm_sec) * 1000 +
                     static_cast<std::uint64_t>(now.tv_nsec / 1000000);
  return static_cast<std::uint32_t>(ms * 1193182ULL / 65536ULL / 1000ULL);
}

ClockTime SystemNow() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  time_t secs = now.tv_sec;
  tm local{};
  localtime_r(&secs, &local);
  return ClockTime{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
                   local.tm_sec, static_cast<int>(now.tv_nsec / 10000000), local.tm_wday};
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
  poll(fds, static_cast<nfds_t>(n), ms < 0 ? 0 : ms);
}

void SystemSleep(int ms) {
  if (ms <= 0) return;
  timespec left{ms / 1000, static_cast<long>(ms % 1000) * 1000000L};
  while (nanosleep(&left, &left) != 0 && errno == EINTR) CheckSignals();
}

}  // namespace

void ClockInstall(const ClockProcs* procs) { Installed = procs; }

std::uint32_t ClockTicks() { return Installed ? Installed->Ticks() : SystemTicks(); }

ClockTime ClockNow() { return Installed ? Installed->Now() : SystemNow(); }

void ClockIdle(int ms) {
  CheckSignals();
  if (Installed) Installed->Idle(ms);
  else SystemIdle(ms);
}

void ClockSleep(int ms) {
  if (Installed) {
    Installed->Idle(ms);
    return;
  }
  LineFlush();
  ConsoleRefresh();
  SystemSleep(ms);
}
