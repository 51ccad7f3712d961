#include "runtime/host/clock.h"

#include <gtest/gtest.h>
#include <time.h>

#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

// The tick count as a full conversion of each moment gives it.
std::uint32_t Converted(std::int64_t seconds, long nanoseconds) {
  time_t secs = static_cast<time_t>(seconds);
  tm local{};
  localtime_r(&secs, &local);
  std::uint64_t ms = (static_cast<std::uint64_t>(local.tm_hour) * 3600 + local.tm_min * 60 + local.tm_sec) * 1000 +
                     static_cast<std::uint64_t>(nanoseconds / 1000000);
  return static_cast<std::uint32_t>(ms * 1193182ULL / 65536ULL / 1000ULL);
}

class ClockZone : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tz = std::getenv("TZ");
    HadZone = tz != nullptr;
    if (tz) SavedZone = tz;
  }
  void TearDown() override {
    if (HadZone) setenv("TZ", SavedZone.c_str(), 1);
    else unsetenv("TZ");
    tzset();
  }
  static void Zone(const char* tz) {
    setenv("TZ", tz, 1);
    tzset();
  }
  bool HadZone = false;
  std::string SavedZone;
};

// 2024-03-05 23:59:59 UTC.
constexpr std::int64_t LastSecondOfADay = 1709683199;

TEST_F(ClockZone, TicksRunUpToMidnightAndStartAgainAtZero) {
  Zone("UTC0");
  EXPECT_EQ(ClockTicksAt(LastSecondOfADay, 0), 86399000ULL * 1193182 / 65536 / 1000);
  EXPECT_EQ(ClockTicksAt(LastSecondOfADay, 999999999), 86399999ULL * 1193182 / 65536 / 1000);
  EXPECT_EQ(ClockTicksAt(LastSecondOfADay + 1, 0), 0u);
  EXPECT_EQ(ClockTicksAt(LastSecondOfADay + 1, 60000000), 1u);
  EXPECT_EQ(ClockTicksAt(LastSecondOfADay + 1 + 3600, 0), 65543u);
}

TEST_F(ClockZone, AZoneChangeCountsAtOnceEvenWithinTheSameSecond) {
  Zone("UTC0");
  EXPECT_EQ(ClockTicksAt(LastSecondOfADay, 500000000), Converted(LastSecondOfADay, 500000000));
  std::uint32_t utc = ClockTicksAt(LastSecondOfADay, 500000000);
  Zone("EST5");
  EXPECT_EQ(ClockTicksAt(LastSecondOfADay, 500000000), Converted(LastSecondOfADay, 500000000));
  // Five hours earlier in the day: 18:59:59.5.
  EXPECT_EQ(utc - ClockTicksAt(LastSecondOfADay, 500000000), 5u * 65543 + 2);
  Zone("JST-9");
  EXPECT_EQ(ClockTicksAt(LastSecondOfADay, 500000000), Converted(LastSecondOfADay, 500000000));
}

// Every moment of a day's edges and of the summer-time changes of a zone
// that has them, asked repeatedly within each second and in a row.
TEST_F(ClockZone, TicksMatchAFullConversionOfEveryMoment) {
  struct Case {
    const char* Zone;
    std::int64_t From;  // UTC seconds
  };
  const Case cases[] = {
      {"UTC0", LastSecondOfADay - 5},
      {"CET-1CEST,M3.5.0,M10.5.0/3", 1711846800 - 5},  // 2024-03-31 01:00 UTC: clocks go forward
      {"CET-1CEST,M3.5.0,M10.5.0/3", 1729990800 - 5},  // 2024-10-27 01:00 UTC: clocks go back
      {"CET-1CEST,M3.5.0,M10.5.0/3", 1709679600 - 5},  // local midnight in winter
      {"EST5EDT,M3.2.0,M11.1.0", 1710054000 - 5},      // 2024-03-10 07:00 UTC
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Zone);
    Zone(c.Zone);
    for (std::int64_t s = c.From; s < c.From + 10; ++s)
      for (long ns : {0L, 1000000L, 499999999L, 500000000L, 999999999L})
        ASSERT_EQ(ClockTicksAt(s, ns), Converted(s, ns)) << "at " << s << " + " << ns << " ns";
  }
}

// The system clock's count starts at the local time of day of its first read
// and then runs on by itself: a change of the local time (here the zone, as a
// step of the system time would be) moves the date and time of day but not
// the count, until the count starts again.
TEST_F(ClockZone, TheCountStartsAtTheLocalTimeOfDayAndDoesNotFollowItsSteps) {
  auto wallTicks = [] {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return ClockTicksAt(now.tv_sec, now.tv_nsec);
  };
  auto hour = [] { return ClockNow().Hour; };
  // Time passed in a wait makes the next read look at the clock itself.
  auto ticks = [] {
    ClockTimePassed();
    return ClockTicks();
  };
  // Far less than the nine hours between the zones, however slow the machine.
  constexpr std::uint32_t Near = 10 * TicksPerMinute;
  Zone("UTC0");
  ClockReset();
  std::uint32_t utc = ticks();
  EXPECT_LE(TicksBetween(wallTicks(), utc), Near);
  int utcHour = hour();
  Zone("JST-9");
  EXPECT_NE(hour(), utcHour);
  EXPECT_LE(TicksBetween(utc, ticks()), Near);
  ClockReset();
  EXPECT_LE(TicksBetween(wallTicks(), ticks()), Near);
  EXPECT_GE(TicksBetween(utc, ticks()), 8 * 65536u);
}

// Reads between waits give the last count without looking at the clock; a
// wait the door made elsewhere (a program it ran) makes the next read fresh,
// as the clock's own waits do.
TEST(Ticks, AWaitNotedElsewhereMakesTheNextReadFresh) {
  ClockReset();
  std::uint32_t before = ClockTicks();
  std::uint32_t waits = ClockWaitCount();
  timespec pause{0, 120000000};  // over two ticks
  while (nanosleep(&pause, &pause) != 0) {}
  EXPECT_EQ(ClockTicks(), before);
  ClockNoteWait();
  EXPECT_EQ(ClockWaitCount(), waits + 1);
  EXPECT_GE(TicksBetween(before, ClockTicks()), 2u);
}

TEST(Ticks, AfterAStartRunOnAndStartAgainAtEachMidnight) {
  struct Case {
    std::uint32_t StartMs;
    std::int64_t ElapsedMs;
    std::uint32_t Ticks;
  };
  const Case cases[] = {
      {0, 0, 0},
      {0, 3600000, 65543},
      {86399000, 999, 86399999ULL * 1193182 / 65536 / 1000},  // the last tick of a day
      {86399000, 1000, 0},                                    // midnight
      {86399000, 1060, 1},
      {86390000, 20000, 182},                                // 23:59:50 and twenty seconds on
      {43200000, 3 * MsPerDay, 43200ULL * 1193182 / 65536},  // three days on: the same time of day
      {43200000, 3 * MsPerDay + 1800000, 45000ULL * 1193182 / 65536},
  };
  for (const Case& c : cases)
    EXPECT_EQ(TicksAfter(c.StartMs, c.ElapsedMs), c.Ticks) << c.StartMs << " + " << c.ElapsedMs;
}

// Waits count ticks across midnight, where the count starts again from 0.
TEST(Ticks, BetweenTwoCountsAcrossMidnightToo) {
  struct Case {
    std::uint32_t From, To, Ticks;
  };
  const Case cases[] = {
      {100, 100, 0},
      {100, 118, 18},
      {TicksPerDay - 5, 3, 8},   // across midnight
      {TicksPerDay + 40, 3, 3},  // a count past the day's: only the ticks since midnight
      {0, TicksPerDay - 1, TicksPerDay - 1},
  };
  for (const Case& c : cases) EXPECT_EQ(TicksBetween(c.From, c.To), c.Ticks) << c.From << " to " << c.To;
}

}  // namespace
