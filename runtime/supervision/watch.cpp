// The watch over the call: counts the timer ticks seen by each key poll into
// the caller's minutes and idle time, ends the call on carrier loss or when the
// time is used up, and provides the delay that keeps serving the call.
#include "runtime/supervision/watch.h"

#include "runtime/host/clock.h"
#include "runtime/host/exit.h"
#include "runtime/host/line.h"
#include "runtime/host/wait.h"
#include "runtime/session/exitinfo.h"
#include "runtime/session/language.h"
#include "runtime/session/shutdown.h"
#include "runtime/supervision/statusline.h"
#include "runtime/terminal/fossil.h"
#include "runtime/terminal/keys.h"
#include "runtime/terminal/output.h"
#include "runtime/util/text.h"

namespace supervision {

[[maybe_unused]] constexpr std::uint16_t KestraModule = 0x0041;

namespace {

// Installed by door start-up (InstallDefaultWatchHandlers); the reset empties it.
TimeWarningProc TimeWarning = nullptr;

constexpr std::uint16_t MinuteOfTicks = static_cast<std::uint16_t>(TicksPerMinute);
// A keyboard buffer this full is not read by the poll, so waiting for input
// would return at once; the delay sleeps instead.
constexpr std::uint8_t KeyBufferFull = 250;
// The last text of a call (time used up, inactivity) gets this long to reach
// a caller who takes no data; then the rest is dropped.
constexpr std::uint16_t GoodbyeWaitMs = 2000;

struct WatchState {
  std::int32_t LastTickCount = 0;
  std::uint16_t MinuteTicks = 0;
  // Ticks of a program's run, taken out of the count at its end: they go to
  // the caller's minutes at the next count, not to the idle time.
  std::uint16_t HeldTicks = 0;
  bool TimeFrozen = false;
  // Set while the minute loop runs: a handler's output polls keys, and the
  // nested check must not take further minutes out of order.
  bool CountingMinutes = false;
  // Set once the call is ending: the exit path's own output polls too, and
  // must neither log a second "Carrier lost." nor end the program again.
  bool Stopped = false;
};
WatchState Watch;

}  // namespace

const std::int32_t& LastTickCount = Watch.LastTickCount;
const std::uint16_t& MinuteTicks = Watch.MinuteTicks;
const bool& TimeFrozen = Watch.TimeFrozen;
const TimeWarningProc& TimeWarningHandler = TimeWarning;

namespace {

[[noreturn]] void EndCall() {
  Watch.Stopped = true;
  ExitProgram(0);
}

bool TimeUsedUp() {
  std::uint16_t left = records::ExitInfo.TimeRemaining;
  return left == 0 || left > 60000;
}

}  // namespace

namespace {

// The ticks from the last count to now (none at the first count, which only
// takes the starting point, nor when the count went back at midnight), and
// now as the last count.
std::uint16_t TakeTicks() {
  std::int32_t now = static_cast<std::int32_t>(ClockTicks());
  std::uint16_t passed = 0;
  if (now > LastTickCount && LastTickCount > 0) passed = static_cast<std::uint16_t>(now - LastTickCount);
  Watch.LastTickCount = now;
  return passed;
}

}  // namespace

void CountTicks() {
  std::uint16_t passed = TakeTicks();
  terminal::AddIdleTicks(passed);
  if (!TimeFrozen) Watch.MinuteTicks = static_cast<std::uint16_t>(MinuteTicks + passed + Watch.HeldTicks);
  Watch.HeldTicks = 0;
}

void RestartInactivity() { Watch.HeldTicks = static_cast<std::uint16_t>(Watch.HeldTicks + TakeTicks()); }

void SuperviseCall() {
  if (Watch.Stopped) return;
  CountTicks();

  // A local session has no carrier to watch, but a SIGHUP still means the
  // session is gone (the sysop's terminal closed, or the BBS is ending it):
  // it ends in order too, before the kill that follows could lose the record.
  if (terminal::LocalLogin ? HangupSignalled != 0 : !terminal::CarrierPresent()) {
    Watch.Stopped = true;
    session::WriteLogLine("Carrier lost.");
    EndCall();
  }

  if (!Watch.CountingMinutes) {
    Watch.CountingMinutes = true;
    while (MinuteTicks >= MinuteOfTicks) {
      Watch.MinuteTicks = static_cast<std::uint16_t>(MinuteTicks - MinuteOfTicks);
      records::ExitInfo.TimeRemaining = static_cast<std::uint16_t>(records::ExitInfo.TimeRemaining - 1);
      records::ExitInfo.User.MinutesUsed = static_cast<std::int16_t>(records::ExitInfo.User.MinutesUsed + 1);
      // The call ends with this minute: its last text gets a couple of
      // seconds to reach the caller, no more (the check that a wait runs
      // takes no minutes while this loop runs, so could not end the call).
      if (TimeUsedUp()) terminal::LimitOutputWaits(GoodbyeWaitMs);
      if (TimeWarning) TimeWarning(records::ExitInfo.TimeRemaining);
      ShowStatusPage(static_cast<std::uint8_t>(records::ExitInfo.StatusLinePage + 10));
      if (TimeUsedUp()) EndCall();
    }
    Watch.CountingMinutes = false;
  }

  RefreshStatusTime();
}

void AdjustTime(std::int16_t minutes) {
  int n = minutes;
  while (n != 0) {
    if (n < 0) {
      records::ExitInfo.User.MinutesUsed = static_cast<std::int16_t>(records::ExitInfo.User.MinutesUsed + 1);
      records::ExitInfo.TimeRemaining = static_cast<std::uint16_t>(records::ExitInfo.TimeRemaining - 1);
      ++n;
    } else {
      records::ExitInfo.User.MinutesUsed = static_cast<std::int16_t>(records::ExitInfo.User.MinutesUsed - 1);
      records::ExitInfo.TimeRemaining = static_cast<std::uint16_t>(records::ExitInfo.TimeRemaining + 1);
      --n;
    }
    SuperviseCall();
  }
}

void SupervisedDelay(std::uint16_t ms) {
  if (!terminal::DoorActive) {
    WaitDelay(ms);
    return;
  }
  const std::uint32_t ticks = (static_cast<std::uint32_t>(ms) + 27) / 55;
  if (ticks == 0) return;
  std::uint32_t previous = ClockTicks();
  std::uint32_t passed = 0;
  for (;;) {
    terminal::PollKeys();
    util::ReleaseTimeSlice();
    std::uint32_t now = ClockTicks();
    // Past midnight the delay still lasts its ticks.
    passed += TicksBetween(previous, now);
    previous = now;
    if (passed >= ticks) return;
    // Wait at most one tick, and no longer than what is left.
    std::uint32_t leftMs = (ticks - passed) * 55;
    int waitMs = static_cast<int>(leftMs < 55 ? leftMs : 55);
    if (terminal::LocalKeys.Length() >= KeyBufferFull || terminal::RemoteKeys.Length() >= KeyBufferFull)
      WaitDelay(waitMs);
    else WaitForInput(waitMs);
  }
}

void StopWatch() { Watch.Stopped = true; }

bool SuperviseWhileWaiting() {
  if (Watch.Stopped) return false;
  // No key is read here: a hotkey or a key handler must not run in the
  // middle of a transmit.
  SuperviseCall();
  terminal::CheckInactivity();
  return !Watch.CountingMinutes;
}

bool FreezeTime(bool frozen) {
  bool was = Watch.TimeFrozen;
  Watch.TimeFrozen = frozen;
  return was;
}

void SetMinuteTicks(std::uint16_t ticks) { Watch.MinuteTicks = ticks; }

void ResetWatch() {
  Watch = WatchState{};
  TimeWarning = nullptr;
  LineSetWaitProc(nullptr);
}

void DefaultTimeWarning(std::uint16_t minutesLeft) {
  if (minutesLeft >= 1 && minutesLeft <= 3) {
    CountedString text = session::LanguageText(65);
    text += " ";
    text += util::IntToStr(minutesLeft);
    text += " ";
    text += session::LanguageText(40);
    text += "!\a\r\n";
    terminal::Write(text);
  } else if (minutesLeft == 0) {
    terminal::WriteLn(session::LanguageText(64));
    terminal::WaitOutputDrained();
  }
}

bool DefaultInactivity(std::uint16_t minutes) {
  if (minutes == 3) {
    terminal::Write(session::LanguageText(67) + "\a\r\n");
    return false;
  }
  if (minutes == 4) {
    terminal::LimitOutputWaits(GoodbyeWaitMs);
    terminal::Write(session::LanguageText(66) + "\a\r\n");
    terminal::WaitOutputDrained();
    return true;
  }
  return false;
}

TimeWarningProc SetTimeWarningHandler(TimeWarningProc handler) {
  TimeWarningProc old = TimeWarning;
  TimeWarning = handler;
  return old;
}

void InstallDefaultWatchHandlers() {
  SetTimeWarningHandler(DefaultTimeWarning);
  terminal::SetInactivityHandler(DefaultInactivity);
  LineSetWaitProc(SuperviseWhileWaiting);
}

}  // namespace supervision
