#include "runtime/session/procs.h"

#include <gtest/gtest.h>

namespace {

// An empty table: nothing happens, and the time freeze says the clock ran.
TEST(SessionProcs, AnEmptyEntryDoesNothing) {
  const session::SessionProcs installed = session::SessionCalls();
  session::SessionInstall(nullptr);
  const session::SessionProcs& calls = session::SessionCalls();
  calls.Supervise();
  calls.ShowStatusPage(10);
  calls.StopWatch();
  EXPECT_FALSE(calls.FreezeTime(true));
  EXPECT_FALSE(calls.FreezeTime(false));
  calls.RestartInactivity();
  calls.InstallWatchHandlers();
  session::SessionInstall(&installed);
}

}  // namespace
