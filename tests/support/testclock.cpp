#include "support/testclock.h"

namespace testclock {

std::uint32_t Ticks = 0;
ClockTime Now{};
int IdleCalls = 0;

namespace {
std::uint32_t GetTicks() { return Ticks; }
ClockTime GetNow() { return Now; }
// A wait of ms milliseconds passes that much time (at least one tick).
void Idle(int ms) {
  ++IdleCalls;
  std::uint32_t t = static_cast<std::uint32_t>((ms + 54) / 55);
  Ticks += t ? t : 1;
}
const ClockProcs Procs{GetTicks, GetNow, Idle};
}  // namespace

void Install(std::uint32_t t, ClockTime now) {
  Ticks = t;
  Now = now;
  IdleCalls = 0;
  ClockInstall(&Procs);
}
void Uninstall() { ClockInstall(nullptr); }
void Advance(std::uint32_t ticks) { Ticks += ticks; }

}  // namespace testclock
