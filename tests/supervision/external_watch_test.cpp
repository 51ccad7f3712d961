// External programs with the watch over the call: the caller's minutes stand
// still while a program runs and are charged all the same, and its run is no
// inactivity.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "runtime/session/external.h"
#include "runtime/session/procs.h"
#include "runtime/supervision/watch.h"
#include "runtime/terminal/keys.h"
#include "session/externalfixture.h"
#include "support/testclock.h"

using namespace sessiontest;

namespace {

TEST_F(ExternalTest, RunsInTheStartUpDirectoryAndComesBack) {
  supervision::FreezeTime(false);
  terminal::SetIdleTicks(500, 2);
  session::RunExternal("*C");
  EXPECT_EQ(ReadText(Dir / "pwd"), std::filesystem::canonical(Dir.Path).string() + "\n");
  EXPECT_EQ(std::filesystem::current_path(), std::filesystem::canonical(Work));
  EXPECT_FALSE(supervision::TimeFrozen);
  EXPECT_EQ(terminal::IdleTicks, 0);
  EXPECT_EQ(terminal::IdleTicksReported, 0);
}

// A program that ran three and a half minutes: the caller is charged its
// minutes as ever, but the inactivity count starts again once it is back.
TEST_F(ExternalTest, AProgramsRunIsChargedButIsNoInactivity) {
  static std::vector<int> idleMinutes;
  static bool (*freeze)(bool) = nullptr;
  idleMinutes.clear();
  const session::SessionProcs installed = session::SessionCalls();
  freeze = installed.FreezeTime;
  terminal::SetInactivityHandler([](std::uint16_t minutes) {
    idleMinutes.push_back(minutes);
    return false;
  });
  // The clock stands still while the program runs, so its time passes here.
  session::SessionProcs running = installed;
  running.FreezeTime = [](bool frozen) {
    if (frozen) testclock::Advance(3 * 1092 + 546);
    return freeze(frozen);
  };
  session::SessionInstall(&running);
  records::ExitInfo.TimeRemaining = 30;
  supervision::SuperviseCall();  // the watch's starting point
  session::RunExternal("*C");
  testclock::Advance(10);
  supervision::SuperviseCall();
  terminal::CheckInactivity();
  session::SessionInstall(&installed);
  EXPECT_EQ(idleMinutes, std::vector<int>{});
  EXPECT_EQ(terminal::IdleTicks, 10);
  EXPECT_EQ(unsigned{records::ExitInfo.TimeRemaining}, 27u);
}

}  // namespace
