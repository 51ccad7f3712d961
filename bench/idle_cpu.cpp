// Processor time of a door waiting in GetKey with nobody typing: the wait must
// block in the operating system, not spin. Runs for 10 s (or the seconds in
// KESTRA_BENCH_SECONDS), then a sysop key ends the wait; prints the figures.
//   bench_idle_cpu [BUILD_DIR]   (the argument is ignored)
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "door/runtime_start.h"
#include "runtime/host/line.h"
#include "runtime/host/settings.h"
#include "runtime/session/exitinfo.h"
#include "runtime/supervision/watch.h"
#include "runtime/terminal/fossil.h"
#include "runtime/terminal/keys.h"
#include "runtime/terminal/termstate.h"

namespace {

using Clock = std::chrono::steady_clock;

Clock::time_point KeyDue;
long KeyboardQueries = 0;

// The sysop presses a key once the measured time is over.
bool KeyPressedWhenDue() {
  ++KeyboardQueries;
  return Clock::now() >= KeyDue;
}
std::uint8_t ReadDueKey() { return 'q'; }
const terminal::LocalKeyProcs DueKeyboard{KeyPressedWhenDue, ReadDueKey};

double Seconds(const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; }

double ProcessorSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return Seconds(usage.ru_utime) + Seconds(usage.ru_stime);
}

}  // namespace

int main() {
  double seconds = 10;
  if (const char* s = std::getenv("KESTRA_BENCH_SECONDS")) seconds = std::atof(s);
  if (seconds <= 0) seconds = 10;
  setenv("KESTRA_CONSOLE", "none", 0);
  door::InstallRuntimeSlots();
  ReloadHostSettings();

  // A remote caller on the in-memory line: every poll asks the line too.
  LineOpenTestDouble();
  terminal::SetCommPort(0);
  terminal::SetDoorActive(true);
  terminal::SetLocalLogin(false);
  records::ExitInfo.TimeRemaining = 1000;
  terminal::InstallLocalKeySource(&DueKeyboard);

  KeyDue = Clock::now() + std::chrono::milliseconds(static_cast<long>(seconds * 1000));
  double cpuBefore = ProcessorSeconds();
  Clock::time_point start = Clock::now();
  std::uint8_t key = terminal::GetKey();
  double wall = std::chrono::duration<double>(Clock::now() - start).count();
  double cpu = ProcessorSeconds() - cpuBefore;

  const double limit = 0.05 * seconds / 10;
  std::printf("GetKey idle wait: %.2f s wall, %.4f s processor (user + system), %ld polls, key %c\n", wall, cpu,
              KeyboardQueries, key);
  std::printf("limit %.4f s: %s\n", limit, cpu < limit ? "ok" : "TOO MUCH");
  return cpu < limit ? 0 : 1;
}
