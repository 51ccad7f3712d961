#include "runtime/session/procs.h"

#include <gtest/gtest.h>

namespace {

// An empty table: nothing happens, and the time freeze says the clock ran.
TEST(SessionProcs, AnEmptyEntryDoesNothing) {
  const SessionProcs installed = SessionCalls();
  SessionInstall(nullptr);
  const SessionProcs& calls = SessionCalls();
  calls.Supervise();
  calls.ShowStatusPage(10);
  calls.StopWatch();
  EXPECT_FALSE(calls.FreezeTime(true));
  EXPECT_FALSE(calls.FreezeTime(false));
  calls.RestartInactivity();
  calls.InstallWatchHandlers();
  SessionInstall(&installed);
}

}  // namespace
