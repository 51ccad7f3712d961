#include "runtime/host/reset.h"

#include "runtime/host/clock.h"
#include "runtime/host/console.h"
#include "runtime/host/diagnostics.h"
#include "runtime/host/exit.h"
#include "runtime/host/line.h"
#include "runtime/host/locks.h"
#include "runtime/host/screen.h"

void HostReset() {
  ClockReset();
  ConsoleReset();
  LocksReset();
  LineReset();
  ScreenReset();
  ResetDiagnostics();
  ExitReset();
}
