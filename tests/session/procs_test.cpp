#include "runtime/session/procs.h"

#include <gtest/gtest.h>

namespace {

int Supervised = 0;

// A table with one entry, then none: the others do nothing, and the time
// freeze says the clock ran.
TEST(SessionProcs, AnEmptyEntryDoesNothing) {
  const session::SessionProcs installed = session::SessionCalls();
  session::SessionProcs onlySupervision{};
  onlySupervision.Supervise = [] { ++Supervised; };
  Supervised = 0;
  const session::SessionProcs* tables[] = {&onlySupervision, nullptr};
  for (const session::SessionProcs* table : tables) {
    session::SessionInstall(table);
    const session::SessionProcs& calls = session::SessionCalls();
    calls.Supervise();
    calls.ShowStatusPage(10);
    calls.StopWatch();
    EXPECT_FALSE(calls.FreezeTime(true));
    EXPECT_FALSE(calls.FreezeTime(false));
    calls.RestartInactivity();
    calls.InstallWatchHandlers();
  }
  // Only the entry that was set ran, and only while it was installed.
  EXPECT_EQ(Supervised, 1);
  session::SessionInstall(&installed);
}

}  // namespace
