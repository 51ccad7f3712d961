/*
 * Drives the call watch with a test clock and checks the minutes taken, the texts sent to the
 * caller and the ways a call ends. SuperviseCall turns the ticks since its last reading into
 * minutes, and each minute goes to the time-warning handler; its first reading only sets the
 * start, so a test polls once before it advances the clock. Cases that end the program run in a
 * child process: its exit procedure reports on stderr, and its log file is read back by the
 * parent. The last tests cover the default handlers and SupervisedDelay, whose length is counted
 * in ticks.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "runtime/host/exit.h"
#include "supervision/fixture.h"

namespace {

using namespace supervision_test;

// The bell \a comes before the line end, so the death tests see it as <07><0d><0a>.
std::string Warning(int minutes) { return "WARNING -- Time remaining: " + std::to_string(minutes) + " minutes!\a\r\n"; }

// Bytes shown so that a death test's regex can match them: "<0d>" for CR.
std::string Shown(const std::string& bytes) {
  std::string out;
  char hex[8];
  // Reading the bytes as unsigned keeps values from 0x80 up at two hex digits instead of a
  // sign-extended number. The angle brackets are escaped too, so a "<" in the output can only
  // begin a code.
  for (unsigned char c : bytes) {
    if (c >= 0x20 && c < 0x7F && c != '<' && c != '>') {
      out += static_cast<char>(c);
    } else {
      std::snprintf(hex, sizeof hex, "<%02x>", c);
      out += hex;
    }
  }
  return out;
}

// Serves as exit procedure in the child process, where stderr is what EXPECT_EXIT matches. The
// time fields come first, as the patterns expect.
void ReportTimeAndSent() {
  ReportTimeFields();
  std::fprintf(stderr, "Sent=[%s]\n", Shown(LineTakeSent()).c_str());
}

// Starts each test in a remote session with 10 minutes left, 5 used, page 1 on show and the tick
// count already taken, so the next Advance counts in full.
class Watch : public ::testing::Test {
 protected:
  void SetUp() override {
    StartRemote();
    records::ExitInfo.TimeRemaining = 10;
    records::ExitInfo.User.MinutesUsed = 5;
    supervision::InstallDefaultWatchHandlers();
    supervision::ShowStatusPage(11);
    supervision::SuperviseCall();  // takes the starting tick count
    // Discards what the setup sent, so later checks see only the output of the test itself.
    Sent();
  }
  void TearDown() override {
    // A test may have installed an exit procedure in the parent process as well, and it must not
    // stay for the next one.
    SetExitProc(nullptr);
    Stop();
  }
};

TEST_F(Watch, MinuteWithThreeLeftWarnsWithTwoAndShowsTheNewTime) {
  records::ExitInfo.TimeRemaining = 3;
  testclock::Advance(1092);
  supervision::SuperviseCall();
  // The minute is taken before the handler is called, so three minutes left produce the warning
  // for two.
  EXPECT_EQ(Sent(), Warning(2));
  EXPECT_EQ(+records::ExitInfo.TimeRemaining, 2);
  EXPECT_EQ(+records::ExitInfo.User.MinutesUsed, 6);
  EXPECT_EQ(Row(24).substr(0, 30), "Security: 0     Time: 2 mins  ");
  EXPECT_EQ(supervision::MinuteTicks, 0);
}

TEST_F(Watch, TicksBelowAMinuteTakeNothing) {
  testclock::Advance(1091);
  supervision::SuperviseCall();
  EXPECT_EQ(+records::ExitInfo.TimeRemaining, 10);
  // One tick short of a minute: the ticks are kept for the next check and nothing is taken yet.
  EXPECT_EQ(supervision::MinuteTicks, 1091);
  EXPECT_EQ(Sent(), "");
}

TEST_F(Watch, LastMinuteShowsTheLimitTextAndEndsWithZeroTimeLeft) {
  records::ExitInfo.TimeRemaining = 1;
  SetExitProc(ReportTimeAndSent);
  EXPECT_EXIT(
      {
        testclock::Advance(1092);
        supervision::SuperviseCall();
      },
      ::testing::ExitedWithCode(0),
      "TimeRemaining=0 MinutesUsed=6 .*\nSent=\\[Sorry, daily time limit exceeded -- call back tomorrow\\.<0d><0a>\\]");
}

// A stall longer than the time left: the warnings' output polls again, yet
// the call ends at 0 minutes, not one minute further below.
TEST_F(Watch, AStallPastTheLastMinuteEndsAtZero) {
  records::ExitInfo.TimeRemaining = 3;
  SetExitProc(ReportTimeAndSent);
  EXPECT_EXIT(
      {
        testclock::Advance(5 * 1092);
        supervision::SuperviseCall();
      },
      ::testing::ExitedWithCode(0),
      "TimeRemaining=0 MinutesUsed=8 .*\nSent=\\[WARNING -- Time remaining: 2 minutes!<07><0d><0a>"
      "WARNING -- Time remaining: 1 minutes!<07><0d><0a>"
      "Sorry, daily time limit exceeded -- call back tomorrow\\.<0d><0a>\\]");
}

TEST_F(Watch, AStallIsTakenAsSeveralMinutesInOneCheck) {
  // The handler is a lambda without captures, so the list it fills has to be static, and it is
  // cleared in case the test runs again.
  static std::vector<int> calls;
  calls.clear();
  supervision::SetTimeWarningHandler([](std::uint16_t left) { calls.push_back(left); });
  testclock::Advance(5 * 1092 + 7);
  supervision::SuperviseCall();
  EXPECT_EQ(calls, (std::vector<int>{9, 8, 7, 6, 5}));
  EXPECT_EQ(+records::ExitInfo.TimeRemaining, 5);
  EXPECT_EQ(+records::ExitInfo.User.MinutesUsed, 10);
  // 5 * 1092 + 7 ticks make five minutes, and the 7 left over count towards the next one.
  EXPECT_EQ(supervision::MinuteTicks, 7);
}

// The warnings' own output polls keys, and so the watch again: the minutes
// must still come out one after the other, in order.
TEST_F(Watch, StalledWarningsArriveInOrder) {
  // Five minutes bring the time from 6 to 1. The steps to 5 and 4 send nothing, so only three
  // warnings are expected.
  records::ExitInfo.TimeRemaining = 6;
  testclock::Advance(5 * 1092);
  supervision::SuperviseCall();
  EXPECT_EQ(Sent(), Warning(3) + Warning(2) + Warning(1));
  EXPECT_EQ(+records::ExitInfo.TimeRemaining, 1);
}

TEST_F(Watch, FrozenTimeCountsIdleTicksButNoMinutes) {
  supervision::FreezeTime(true);
  terminal::SetIdleTicks(0, terminal::IdleTicksReported);
  testclock::Advance(3 * 1092);
  supervision::SuperviseCall();
  EXPECT_EQ(+records::ExitInfo.TimeRemaining, 10);
  // Ticks that pass while the time is frozen are dropped, not saved up. That is why one minute
  // after the thaw costs one minute, 10 to 9, and not four.
  EXPECT_EQ(supervision::MinuteTicks, 0);
  EXPECT_EQ(terminal::IdleTicks, 3 * 1092);
  supervision::FreezeTime(false);
  testclock::Advance(1092);
  supervision::SuperviseCall();
  EXPECT_EQ(+records::ExitInfo.TimeRemaining, 9);
}

// After an external program the idle time starts from nothing; the ticks of
// the program's run still go to the caller's minutes at the next count, unless
// the time is frozen then.
TEST_F(Watch, AfterAProgramInactivityStartsAfreshWhileItsTicksStillCountAsMinutes) {
  struct Case {
    bool FrozenAfter;
    std::uint16_t Remaining, MinuteTicks;
  };
  // The whole run is 3 * 1092 + 546 + 10 ticks. Counted with the time running, it takes three
  // minutes, 10 to 7, and leaves 556 ticks; counted while frozen, it takes nothing.
  const Case cases[] = {{false, 7, 546 + 10}, {true, 10, 0}};
  for (const Case& c : cases) {
    records::ExitInfo.TimeRemaining = 10;
    supervision::SetMinuteTicks(0);
    supervision::FreezeTime(true);
    testclock::Advance(3 * 1092 + 546);  // the program runs three and a half minutes
    supervision::RestartInactivity();
    terminal::SetIdleTicks(0, 0);
    supervision::FreezeTime(c.FrozenAfter);
    testclock::Advance(10);
    supervision::SuperviseCall();
    terminal::CheckInactivity();
    // Only the 10 ticks after RestartInactivity count as idle, although the minutes still include
    // the program's run.
    EXPECT_EQ(terminal::IdleTicks, 10) << c.FrozenAfter;
    EXPECT_EQ(+records::ExitInfo.TimeRemaining, c.Remaining) << c.FrozenAfter;
    EXPECT_EQ(supervision::MinuteTicks, c.MinuteTicks) << c.FrozenAfter;
    EXPECT_EQ(Sent(), "") << c.FrozenAfter;  // no inactivity warning
    supervision::FreezeTime(false);
  }
}

TEST_F(Watch, ClockThatGoesBackOrPassesMidnightCostsNothing) {
  struct Case {
    const char* Name;
    std::vector<std::uint32_t> Ticks;
    std::uint16_t Counted;
  };
  // Only steps forward are counted. After 200000, 50000, 50100 the fall gives nothing and the last
  // step 100; across midnight, 1572900 to 10 is dropped and 10 to 60 gives 50. A count of 0 stands
  // for no start taken, so in the sequence from tick 0 the reading 500 becomes the start and only
  // 100 are counted.
  const Case cases[] = {
      {"first reading only starts", {200000}, 0}, {"forward", {200000, 200500}, 500},
      {"set back", {200000, 50000, 50100}, 100},  {"midnight", {1572900, 10, 60}, 50},
      {"starting at tick 0", {0, 500, 600}, 100}, {"a day's jump back", {1573000, 0}, 0},
  };
  for (const Case& c : cases) {
    supervision::ResetWatch();
    records::ExitInfo.TimeRemaining = 10;
    for (std::uint32_t t : c.Ticks) {
      testclock::Ticks = t;
      supervision::SuperviseCall();
    }
    EXPECT_EQ(supervision::MinuteTicks, c.Counted) << c.Name;
    EXPECT_EQ(+records::ExitInfo.TimeRemaining, 10) << c.Name;
  }
}

TEST_F(Watch, AdjustTimeMovesBothFieldsAgainstEachOther) {
  struct Case {
    std::int16_t Minutes;
    std::uint16_t Remaining;
    std::int16_t Used;
  };
  // What one field gains the other loses, so their sum stays 15: 25 more minutes give 35 and -20,
  // which is why the used time is signed. Reaching 0 this way neither sends the limit text nor
  // ends the call.
  const Case cases[] = {{-10, 0, 15}, {-3, 7, 8}, {25, 35, -20}, {0, 10, 5}};
  for (const Case& c : cases) {
    records::ExitInfo.TimeRemaining = 10;
    records::ExitInfo.User.MinutesUsed = 5;
    supervision::AdjustTime(c.Minutes);
    EXPECT_EQ(+records::ExitInfo.TimeRemaining, c.Remaining) << c.Minutes;
    EXPECT_EQ(+records::ExitInfo.User.MinutesUsed, c.Used) << c.Minutes;
  }
  EXPECT_EQ(Sent(), "");  // no minute passed, so no warning either
}

TEST_F(Watch, CarrierLossIsLoggedAndEndsTheCall) {
  // A name of its own: test programs run side by side in one directory.
  const char* log = "CARRIER.LOG";
  std::remove(log);
  PutConfigString(records::ConfigOffset::LogFileName, log);
  // The way out writes and so polls keys again, as the exit handler does.
  SetExitProc([] {
    // The flush runs the watch again while the carrier is still gone, so this would catch a second
    // log line or a second way out.
    terminal::FlushOutput();
    ReportTimeFields();
  });
  EXPECT_EXIT(
      {
        LineSetTestCarrier(false);
        supervision::SuperviseCall();
      },
      ::testing::ExitedWithCode(0), "TimeRemaining=10");
  std::ifstream in(log, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  std::string s = text.str();
  ASSERT_GE(s.size(), 15u);
  // Only the last 15 characters are compared, the length of the message with its CR LF, so
  // whatever stands before it on the line does not matter.
  EXPECT_EQ(s.substr(s.size() - 15), "Carrier lost.\r\n");
  EXPECT_EQ(s.find("Carrier lost."), s.rfind("Carrier lost."));  // logged once
  std::remove(log);
}

// A caller who takes no data: each step of a drain is one tick of the test clock.
std::uint32_t WaitStart = 0;
// Reports how many ticks the wait lasted and which line controls were used, to tell the ways of
// ending a call apart.
void ReportTimeTicksAndControls() {
  ReportTimeFields();
  std::fprintf(stderr, "ticks=%u controls=%s\n", static_cast<unsigned>(testclock::Ticks - WaitStart),
               LineTakeControls().c_str());
}

// Meant for a child process: the watch has to end the program inside the drain. Should the drain
// return, exit code 3 makes the test fail instead of passing as an orderly end.
void DrainForACallerWhoTakesNothing() {
  LineSetTestStuck(true);
  terminal::Write("menu");
  WaitStart = testclock::Ticks;
  terminal::WaitOutputDrained();
  std::fprintf(stderr, "still waiting\n");
  std::exit(3);
}

// The drain (a display's start, a lock-out) keeps the watch going, and the
// last minute's text does not wait on the caller again: the call ends as
// that minute falls due.
TEST_F(Watch, TimeLimitEndsTheCallWhileADrainWaitsOnACallerWhoTakesNothing) {
  // With one minute left the call must end after exactly 1092 ticks. No control is expected, so
  // DTR is not lowered here, unlike after inactivity.
  records::ExitInfo.TimeRemaining = 1;
  SetExitProc(ReportTimeTicksAndControls);
  EXPECT_EXIT(DrainForACallerWhoTakesNothing(), ::testing::ExitedWithCode(0),
              "TimeRemaining=0 MinutesUsed=6 .*\nticks=1092 controls=\n");
}

TEST_F(Watch, InactivityEndsTheCallWhileADrainWaitsOnACallerWhoTakesNothing) {
  const char* log = "STUCKIDLE.LOG";
  std::remove(log);
  PutConfigString(records::ConfigOffset::LogFileName, log);
  SetExitProc(ReportTimeTicksAndControls);
  EXPECT_EXIT(
      {
        // The three-minute warning has just been given.
        terminal::SetIdleTicks(3 * 1092 + 1, 3 * 1092 + 1);
        DrainForACallerWhoTakesNothing();
      },
      ::testing::ExitedWithCode(0), "TimeRemaining=9 MinutesUsed=6 .*\nticks=1093 controls=dtr off;\n");
  std::ifstream in(log, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  std::string s = text.str();
  const std::string tail = "Keyboard inactivity timeout. User disconnected.\r\n";
  ASSERT_GE(s.size(), tail.size());
  EXPECT_EQ(s.substr(s.size() - tail.size()), tail);
  std::remove(log);
}

TEST(WatchLocal, LocalLoginNeedsNoCarrier) {
  StartLocal();
  // A remote session would end here at the next check; a local one goes on and still loses its
  // minutes.
  LineSetTestCarrier(false);
  records::ExitInfo.TimeRemaining = 10;
  supervision::SuperviseCall();
  testclock::Advance(1092);
  supervision::SuperviseCall();
  EXPECT_EQ(+records::ExitInfo.TimeRemaining, 9);
  Stop();
}

TEST(WatchLocal, HangupSignalEndsALocalSessionInOrder) {
  const char* log = "HANGUP.LOG";
  std::remove(log);
  StartLocal();
  PutConfigString(records::ConfigOffset::LogFileName, log);
  records::ExitInfo.TimeRemaining = 10;
  SetExitProc(ReportTimeFields);
  EXPECT_EXIT(
      {
        NoteHangup();
        supervision::SuperviseCall();
      },
      ::testing::ExitedWithCode(0), "TimeRemaining=10");
  std::ifstream in(log, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  std::string s = text.str();
  ASSERT_GE(s.size(), 15u);
  EXPECT_EQ(s.substr(s.size() - 15), "Carrier lost.\r\n");
  std::remove(log);
  // This test does not use the Watch fixture, so it has to remove its exit procedure itself.
  SetExitProc(nullptr);
  Stop();
}

TEST(WatchHandlers, DefaultTimeWarningTexts) {
  StartRemote();
  struct Case {
    std::uint16_t Left;
    std::string Text;
  };
  // Only 3 down to 0 have a text. 65535 is what 0 becomes when a 16-bit count goes one below, and
  // it must stay silent.
  const Case cases[] = {
      {4, ""},
      {3, Warning(3)},
      {2, Warning(2)},
      {1, Warning(1)},
      {0, "Sorry, daily time limit exceeded -- call back tomorrow.\r\n"},
      {65535, ""},
  };
  for (const Case& c : cases) {
    supervision::DefaultTimeWarning(c.Left);
    EXPECT_EQ(Sent(), c.Text) << c.Left;
  }
  Stop();
}

TEST(WatchHandlers, DefaultInactivityWarnsAtThreeAndDisconnectsAtFour) {
  StartRemote();
  struct Case {
    std::uint16_t Minutes;
    std::string Text;
    bool Disconnect;
  };
  // Only the call with exactly 4 asks for a disconnection; 5 is silent and returns false, so the
  // handler relies on hearing each minute in turn.
  const Case cases[] = {
      {1, "", false},
      {2, "", false},
      {3, "You are about to be disconnected for inactivity!\a\r\n", false},
      {4, "* User Inactivity Timeout, Disconnecting *\a\r\n", true},
      {5, "", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(supervision::DefaultInactivity(c.Minutes), c.Disconnect) << c.Minutes;
    EXPECT_EQ(Sent(), c.Text) << c.Minutes;
  }
  supervision::InstallDefaultWatchHandlers();
  EXPECT_EQ(supervision::TimeWarningHandler, &supervision::DefaultTimeWarning);
  EXPECT_EQ(terminal::InactivityHandler, &supervision::DefaultInactivity);
  Stop();
}

TEST(SupervisedDelayTest, RoundsToTicksAndWaitsWithoutSpinning) {
  StartRemote();
  struct Case {
    std::uint16_t Ms;
    std::uint32_t Ticks;
  };
  // A tick lasts about 54.9 ms and the delay is rounded to the nearest one: 27 ms gives 0 and 28
  // ms gives 1, while 3000 ms is 54.6 ticks and gives 55.
  const Case cases[] = {{0, 0}, {27, 0}, {28, 1}, {1000, 18}, {55, 1}, {3000, 55}};
  for (const Case& c : cases) {
    std::uint32_t start = testclock::Ticks;
    testclock::IdleCalls = 0;
    supervision::SupervisedDelay(c.Ms);
    EXPECT_EQ(testclock::Ticks - start, c.Ticks) << c.Ms;
    EXPECT_LE(static_cast<std::uint32_t>(testclock::IdleCalls), c.Ticks) << c.Ms;  // every wait blocks a tick
  }
  Stop();
}

TEST(SupervisedDelayTest, KeysTypedDuringTheDelayStayForTheProgram) {
  StartRemote();
  LineFeedReceived("ab");
  supervision::SupervisedDelay(500);
  // The delay polls the line, so the keys arrive in the queue, but it must not read them out of
  // it.
  EXPECT_EQ(terminal::RemoteKeys.View(), "ab");
  Stop();
}

namespace wrapclock {
std::uint32_t Count = 0;
// The number of ticks in a day, 1573040, at which the clock's count starts again from 0. Count
// itself runs on past it, so the test can measure the true length of the wait.
constexpr std::uint32_t Day = 0x1800B0;
std::uint32_t Ticks() { return Count % Day; }
ClockTime Now() { return ClockTime{1995, 3, 7, 23, 59, 59, 0, 2}; }
// One call is one tick whatever time is asked for, so the clock moves only while the delay waits.
void Idle(int) { ++Count; }
const ClockProcs Procs{Ticks, Now, Idle};
}  // namespace wrapclock

TEST(SupervisedDelayTest, DelayAcrossMidnightLastsItsTicks) {
  StartRemote();
  // Five ticks before midnight, a delay of 18 ticks ends 13 ticks into the new day. A wait for the
  // plain sum of start and length would never end, as Ticks() goes back to 0 first.
  wrapclock::Count = wrapclock::Day - 5;
  ClockInstall(&wrapclock::Procs);
  supervision::SupervisedDelay(1000);
  EXPECT_EQ(wrapclock::Count, wrapclock::Day + 13);
  Stop();
}

}  // namespace
