// The door's waits, in one poll on the caller's line and the sysop's console.
#include "runtime/host/wait.h"

#include <poll.h>
#include <time.h>

#include <cerrno>

#include "runtime/host/clock.h"
#include "runtime/host/console.h"
#include "runtime/host/exit.h"
#include "runtime/host/line.h"

void WaitForInput(int ms) {
  ClockCountWait();
  CheckSignals();
  if (ClockTestIdle(ms)) return;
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
  ClockTimePassed();
  // What the poll saw spares the next key poll a read that finds nothing;
  // a poll cut short by a signal saw nothing and tells nothing.
  if (r < 0) return;
  if (lineFd >= 0) LineInputPolled(fds[0].revents != 0);
  if (consoleFd >= 0) ConsoleInputPolled(fds[n - 1].revents != 0);
}

void WaitDelay(int ms) {
  ClockCountWait();
  if (ClockTestIdle(ms)) return;
  LineFlush();
  ConsoleRefresh();
  if (ms <= 0) return;
  timespec left{ms / 1000, static_cast<long>(ms % 1000) * 1000000L};
  // A signal cuts the sleep short: it is checked, and the rest is slept.
  while (nanosleep(&left, &left) != 0 && errno == EINTR) CheckSignals();
  ClockTimePassed();
}
