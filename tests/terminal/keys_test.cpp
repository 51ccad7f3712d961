/*
 * Feeds bytes in from two sides, the caller's through LineFeedReceived and the sysop's through
 * LocalQueue, and compares what PollKeys and GetKey make of them with the expected PC keys. Where
 * timing matters, InstallScript swaps in a clock whose waits are counted and can hand over late
 * bytes, so no test sleeps for real. LocalQueue, Script, HotkeyCalls and IdleMinutes are globals
 * shared by the tests; the fixture clears only LocalQueue and the hotkey table, so a test that
 * uses the others resets them itself.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "keysfixture.h"
#include "runtime/host/clock.h"
#include "runtime/host/line.h"
#include "runtime/host/screen.h"
#include "runtime/host/wait.h"
#include "runtime/records/exitinfo.h"
#include "runtime/terminal/display.h"
#include "runtime/terminal/fossil.h"
#include "runtime/terminal/keys.h"
#include "runtime/terminal/termstate.h"
#include "support/startdoor.h"
#include "support/testclock.h"

namespace {

using namespace keystest;
using namespace std::string_literals;

// ---------------------------------------------------------------- remote decoding

struct DecodeCase {
  const char* Name;
  // Raw bytes as the caller's terminal sends them.
  std::string Received;
  // Expected keys: one byte for a plain key, 0x00 and a code for an extended one.
  std::string Keys;
};

// Texts holding 0x00 need the s suffix: a plain literal would be cut at its first 0x00, turning
// "\0H" into an empty string. The last entry splits its literal after \x7f because a hex escape
// swallows every hex digit behind it, and the d would join it.
const DecodeCase DecodeCases[] = {
    {"cursor up", "\x1b[A", "\0H"s},
    {"cursor down", "\x1b[B", "\0P"s},
    {"cursor right", "\x1b[C", "\0M"s},
    {"cursor left", "\x1b[D", "\0K"s},
    {"home", "\x1b[H", "\0G"s},
    {"end", "\x1b[K", "\0O"s},
    {"ESC alone", "\x1b", "\x1b"},
    {"ESC x", "\x1bx", "\x1bx"},
    {"ESC [ Z is three plain keys", "\x1b[Z", "\x1b[Z"},
    {"ESC ESC [ A: the second ESC is the first's partner", "\x1b\x1b[A", "\x1b\x1b[A"},
    {"DEL", "\x7f", "\0S"s},
    {"Ctrl+G", "\x07", "\0S"s},
    {"Ctrl+A", "\x01", "\0s"s},
    {"Ctrl+C", "\x03", "\0Q"s},
    {"Ctrl+F", "\x06", "\0t"s},
    {"Ctrl+R", "\x12", "\0I"s},
    {"Ctrl+V", "\x16", "\0R"s},
    {"other control characters pass", "\b\t\r\n\x02\x1a", "\b\t\r\n\x02\x1a"},
    {"high bytes pass", "\x80\xff", "\x80\xff"},
    {"remote pair, whatever its code", "\0\x3b"s, "\0\x3b"s},
    {"remote pair with code 0", "\0\0"s, "\0\0"s},
    {"remote 0x00 with nothing behind it", "\0"s, ""},
    {"ESC then a remote pair", "\x1b\0H"s, "\x1b\0H"s},
    {"ESC then a lone 0x00", "\x1b\0"s, "\x1b"},
    {"ESC [ then a remote pair", "\x1b[\0P"s, "\x1b[\0P"s},
    {"mixed text",
     "ab\x1b[Bc\x7f"
     "d",
     "ab\0Pc\0Sd"s},
};

TEST_F(Keys, RemoteBytesDecodeIntoPcKeys) {
  for (const DecodeCase& c : DecodeCases) {
    SCOPED_TRACE(c.Name);
    // SetUp runs once per test, not once per table row, so each row resets the keys and reopens
    // the line itself.
    terminal::ResetKeys();
    terminal::InstallLocalKeySource(&FakeLocal);
    LineOpenTestDouble();
    LineFeedReceived(c.Received);
    EXPECT_EQ(Printable(ReadAll()), Printable(c.Keys));
  }
}

// Serial and telnet input arrives in pieces: a sequence whose bytes trickle in
// one wait apart decodes as when it arrived whole.
TEST_F(Keys, DecodingDoesNotDependOnHowTheBytesArrive) {
  for (const DecodeCase& c : DecodeCases) {
    if (c.Received.find('\0') != std::string::npos) continue;  // 0x00 pairs must arrive together
    SCOPED_TRACE(c.Name);
    terminal::ResetKeys();
    terminal::InstallLocalKeySource(&FakeLocal);
    LineOpenTestDouble();
    std::vector<std::string> pieces;
    for (char ch : c.Received) pieces.emplace_back(1, ch);
    // One byte per wait from the first on: for cursor up, ESC comes in wait 1, "[" in wait 2 and
    // "A" in wait 3.
    InstallScript(pieces, 1);
    std::string keys;
    while (keys.size() < c.Keys.size()) keys += static_cast<char>(terminal::GetKey());
    // Collects anything beyond the expected count, so that surplus keys fail the comparison too.
    keys += ReadAll();
    EXPECT_EQ(Printable(keys), Printable(c.Keys));
  }
}

TEST_F(Keys, LoneEscIsDeliveredAfterTenShortWaits) {
  // No pieces to deliver: the script only records the waits.
  InstallScript({}, 1);
  LineFeedReceived("\x1b");
  EXPECT_TRUE(terminal::PollKeys());
  EXPECT_EQ(Printable(terminal::RemoteKeys.Str()), "<1B>");
  // Ten waits of 10 ms each. The parentheses matter, as braces would make a vector of two
  // elements.
  EXPECT_EQ(Script.WaitLengths, std::vector<int>(10, 10));
}

struct LateCase {
  const char* Name;
  std::string First;
  std::string Late;
  int DueAt;  // the wait after which the late bytes arrive
  std::string Keys;
};

TEST_F(Keys, BytesArrivingLateEndTheEscapeWaits) {
  // Each pair of rows brackets a limit. After a lone ESC the poll waits ten times, so "[A" in wait
  // 10 still makes cursor up, while in wait 11 the ESC has already been delivered as a plain key.
  // After ESC "[" the last useful wait is number 25.
  const LateCase cases[] = {
      {"second byte in the last short wait", "\x1b", "[A", 10, "\0H"s},
      {"second byte after the ESC wait", "\x1b", "[A", 11, "\x1b[A"},
      {"third byte in the last wait of the bound", "\x1b[", "B", 25, "\0P"s},
      {"third byte after the bound", "\x1b[", "B", 26, "\x1b[B"},
  };
  for (const LateCase& c : cases) {
    SCOPED_TRACE(c.Name);
    terminal::ResetKeys();
    terminal::InstallLocalKeySource(&FakeLocal);
    LineOpenTestDouble();
    // Installing the script sets its wait count back to 0, so DueAt counts from this row's first
    // wait.
    InstallScript({c.Late}, c.DueAt);
    LineFeedReceived(c.First);
    EXPECT_TRUE(terminal::PollKeys());
    EXPECT_EQ(Printable(ReadAll()), Printable(c.Keys));
  }
}

// A caller who sends ESC "[" and nothing more holds the poll for a bounded
// time only; the sysop's key typed meanwhile is read by the next poll.
TEST_F(Keys, BareEscBracketDoesNotHoldTheSysopsKeyboard) {
  InstallScript({}, 1);
  LineFeedReceived("\x1b[");
  LocalQueue = "s";
  EXPECT_TRUE(terminal::PollKeys());
  EXPECT_LE(Script.Waits, 40);
  EXPECT_EQ(terminal::LocalKeys.Str(), "s");
  EXPECT_EQ(Printable(terminal::RemoteKeys.Str()), "<1B>[");
  // The sysop's key is read first although the caller's bytes are buffered as well.
  EXPECT_EQ(terminal::GetKey(), 's');
  EXPECT_EQ(terminal::GetKey(), 0x1B);
  EXPECT_EQ(terminal::GetKey(), '[');
}

TEST_F(Keys, NothingIsTakenFromTheLineInALocalLoginOrForTheSysopOnly) {
  LineFeedReceived("ab");
  terminal::SetLocalLogin(true);
  EXPECT_FALSE(terminal::PollKeys());
  terminal::SetLocalLogin(false);
  terminal::SetLocalOnly(true);
  EXPECT_FALSE(terminal::PollKeys());
  terminal::SetLocalOnly(false);
  // The refused polls left both bytes on the line, so they are still there once the switches are
  // off.
  EXPECT_EQ(ReadAll(), "ab");
}

// ---------------------------------------------------------------- local keyboard

TEST_F(Keys, LocalKeysPassUntranslated) {
  // From the caller these bytes would be translated: 0x07 and 0x7F into 0x00 S, 0x01 into 0x00 s,
  // and ESC [ A into 0x00 H.
  LocalQueue = "\x07\x01\x7f\x1b[A"s + "\0H"s;
  EXPECT_EQ(Printable(ReadAll()), Printable("\x07\x01\x7f\x1b[A\0H"s));
}

TEST_F(Keys, HotkeyRunsWithHotkeysOffAndStopKeysSetAside) {
  terminal::SetHotkey(0x2e, CountingHotkey);
  terminal::SetStopKeys("Ss");
  LocalQueue = "\0\x2e"s;
  // The hotkey's pair is used up by its handler, so the poll has no key to report.
  EXPECT_FALSE(terminal::PollKeys());
  EXPECT_EQ(HotkeyCalls, 1);
  // The flag starts out true, so false can only have been recorded by the handler.
  EXPECT_FALSE(EnabledInHandler);
  EXPECT_EQ(StopKeysInHandler, "");
  EXPECT_EQ(terminal::StopKeys.Str(), "Ss");
  EXPECT_TRUE(terminal::HotkeysEnabled);
  // The counter outlives the test, and the fixture does not reset it.
  HotkeyCalls = 0;
}

// A change hands back what the slot held, so that its caller can put it back.
TEST_F(Keys, SetHotkeyGivesBackWhatTheSlotHeld) {
  EXPECT_EQ(terminal::SetHotkey(0x2e, CountingHotkey), nullptr);
  // Returns the handler being replaced, not the new one.
  EXPECT_EQ(terminal::SetHotkey(0x2e, ReadingHotkey), &CountingHotkey);
  EXPECT_EQ(terminal::HotkeyTable[0x2e], &ReadingHotkey);
  // A code above 150 has no slot.
  EXPECT_EQ(terminal::SetHotkey(0xa0, CountingHotkey), nullptr);
  // 0xa0 is 160. Getting null again shows that the call before stored nothing.
  EXPECT_EQ(terminal::SetHotkey(0xa0, nullptr), nullptr);
  terminal::ClearHotkeys();
  for (terminal::HotkeyHandler h : terminal::HotkeyTable) EXPECT_EQ(h, nullptr);
}

// A hotkey pressed while another's handler runs reaches that handler as an
// ordinary extended key.
TEST_F(Keys, HotkeysDoNotNest) {
  terminal::SetHotkey(0x2e, ReadingHotkey);
  HotkeyCalls = 0;
  KeysReadInHandler.clear();
  // The first pair starts the handler, whose two GetKey calls then read the second pair as 0x00
  // and 0x2E, which prints as a full stop.
  LocalQueue = "\0\x2e\0\x2e"s;
  EXPECT_FALSE(terminal::PollKeys());
  EXPECT_EQ(HotkeyCalls, 1);
  EXPECT_EQ(Printable(KeysReadInHandler), "<00>.");
  EXPECT_TRUE(terminal::LocalKeys.Empty());
  HotkeyCalls = 0;
}

// ---------------------------------------------------------------- merging

TEST_F(Keys, LocalAndRemoteExtendedKeysAreNeverInterleaved) {
  LocalQueue = "\0H"s;
  LineFeedReceived("\x1b[B");
  EXPECT_EQ(Printable(ReadAll()), "<00>H<00>P");
}

TEST_F(Keys, RemotePairIsFinishedBeforeALocalKeyArrivingBetween) {
  LineFeedReceived("\x1b[B");
  EXPECT_EQ(terminal::GetKey(), 0);
  EXPECT_FALSE(terminal::LastKeyLocal);
  LocalQueue = "x";
  // The pair's code comes before the waiting local key; otherwise the program would take x for the
  // code of the extended key.
  EXPECT_EQ(terminal::GetKey(), 'P');
  EXPECT_FALSE(terminal::LastKeyLocal);
  EXPECT_EQ(terminal::GetKey(), 'x');
  EXPECT_TRUE(terminal::LastKeyLocal);
}

TEST_F(Keys, PushedBackKeysComeFirstFromTheirBuffer) {
  terminal::QueueKeys("b", true);
  terminal::QueueKeys("2", false);
  // The flag picks the buffer, true for local and false for remote, and the key goes in front of
  // what is queued there.
  terminal::PushBackKey('a', true);
  terminal::PushBackKey('1', false);
  EXPECT_EQ(terminal::LocalKeys.Str(), "ab");
  EXPECT_EQ(terminal::RemoteKeys.Str(), "12");
  EXPECT_EQ(ReadAll(), "ab12");
}

// The caller's keys wait aside while a form for the sysop is open: the form
// reads only what arrives meanwhile, and afterwards the door reads the kept
// keys first, the code of a half-read pair included, then what the form left.
TEST_F(Keys, CallerKeysSetAsideComeBackInFrontOfThoseTypedMeanwhile) {
  terminal::QueueKeys("a"s + "\0H"s, false);
  EXPECT_EQ(terminal::GetKey(), 'a');
  EXPECT_EQ(terminal::GetKey(), 0);
  EXPECT_TRUE(terminal::RemotePairPending);
  // Takes the pending flag along with the buffer, so that the form's first key is not mistaken for
  // the code H.
  terminal::CallerKeys aside = terminal::SetCallerKeysAside();
  EXPECT_TRUE(terminal::RemoteKeys.Empty());
  EXPECT_FALSE(terminal::RemotePairPending);
  terminal::QueueKeys("z", false);
  EXPECT_EQ(terminal::GetKey(), 'z');
  terminal::QueueKeys("y", false);
  terminal::TakeBackCallerKeys(aside);
  EXPECT_EQ(terminal::RemoteKeys.Str(), "Hy");
  // The flag has to return with the keys, or H would be read as a plain letter.
  EXPECT_TRUE(terminal::RemotePairPending);
  EXPECT_EQ(terminal::GetKey(), 'H');
  EXPECT_FALSE(terminal::RemotePairPending);
  EXPECT_EQ(terminal::GetKey(), 'y');
}

TEST_F(Keys, FullBuffersLeaveTheirSourceUnread) {
  // 250 bytes is the limit at which a poll stops reading that side's source.
  terminal::QueueKeys(std::string(250, 'a'), true);
  terminal::QueueKeys(std::string(250, '1'), false);
  LocalQueue = "b";
  LineFeedReceived("\x1b[A");
  EXPECT_TRUE(terminal::PollKeys());
  EXPECT_EQ(terminal::LocalKeys.Length(), 250);
  EXPECT_EQ(terminal::RemoteKeys.Length(), 250);
  EXPECT_EQ(LocalQueue, "b");
  // Leaves 249 keys in the buffer, which makes room for the next poll to fetch b.
  EXPECT_EQ(terminal::GetKey(), 'a');
  EXPECT_EQ(LocalQueue, "b");
  EXPECT_TRUE(terminal::PollKeys());  // below the limit again: the keyboard is read
  EXPECT_EQ(terminal::LocalKeys.Length(), 250);
  EXPECT_EQ(LocalQueue, "");
  std::string keys = ReadAll();
  EXPECT_EQ(Printable(keys), Printable(std::string(249, 'a') + "b" + std::string(250, '1') + "\0H"s));
}

// Floods from both sides: every key arrives, each side in its own order, and
// the buffers stay within their limit.
TEST_F(Keys, FloodsKeepEveryKeyInOrder) {
  std::string local, remote;
  for (int i = 0; i < 600; ++i) local += static_cast<char>('a' + i % 26);
  for (int i = 0; i < 700; ++i) remote += static_cast<char>('0' + i % 10);
  LocalQueue = local;
  LineFeedReceived(remote);
  std::string fromLocal, fromRemote;
  std::size_t longest = 0;
  // The guard bounds the loop, with ample room for the 1300 keys expected.
  for (int guard = 0; guard < 10000 && (fromLocal.size() < local.size() || fromRemote.size() < remote.size());
       ++guard) {
    char key = static_cast<char>(terminal::GetKey());
    longest = std::max<std::size_t>(longest, std::max(terminal::LocalKeys.Length(), terminal::RemoteKeys.Length()));
    (terminal::LastKeyLocal ? fromLocal : fromRemote) += key;
  }
  EXPECT_EQ(fromLocal, local);
  EXPECT_EQ(fromRemote, remote);
  // Allows two bytes above the 250 limit: a buffer at 249 that takes in a three-key sequence such
  // as ESC [ Z would reach 252.
  EXPECT_LE(longest, 252u);
}

// Random bytes and broken sequences from the caller: no crash, no stall, the
// buffer within its limit, and plain text after the noise still arrives.
TEST_F(Keys, RandomRemoteBytesAreSurvived) {
  // A fixed seed gives the same noise in every run.
  std::mt19937 random(5);
  std::string noise;
  for (int i = 0; i < 4000; ++i) noise += static_cast<char>(random() % 256);
  noise += "\x1b[\x1b[\x1b\0"s;
  LineFeedReceived(noise);
  // The noise ends in 0x00, which takes the next byte as its code. The ESC here is used up that
  // way, and END arrives whole.
  LineFeedReceived(
      "\x1b"
      "x"
      "END");
  std::string keys;
  std::size_t longest = 0;
  for (int guard = 0; guard < 20000 && (terminal::PollKeys() || InputLeft()); ++guard) {
    longest = std::max<std::size_t>(longest, terminal::RemoteKeys.Length());
    // GetKey blocks on an empty buffer, and a poll can end with input left but no key made.
    if (!terminal::RemoteKeys.Empty()) keys += static_cast<char>(terminal::GetKey());
  }
  EXPECT_FALSE(InputLeft());
  EXPECT_LE(longest, 252u);
  // With fewer than three keys the subtraction below would wrap around, so the test must stop
  // here.
  ASSERT_GE(keys.size(), 3u);
  EXPECT_EQ(keys.substr(keys.size() - 3), "END");
}

// ---------------------------------------------------------------- waiting

TEST_F(Keys, GetKeyBlocksOneTickAtATimeUntilAKeyArrives) {
  InstallScript({"k"}, 7);
  EXPECT_EQ(terminal::GetKey(), 'k');
  // The key arrives during the seventh wait, and each wait of 55 ms advances the scripted clock by
  // one tick.
  EXPECT_EQ(Script.WaitLengths, std::vector<int>(7, 55));
}

TEST_F(Keys, WaitForKeyConsumesKeysOutsideTheSet) {
  LocalQueue = "ab\0Hy"s;
  EXPECT_EQ(terminal::WaitForKey("xy"), 'y');
  EXPECT_TRUE(terminal::LocalKeys.Empty());
  LocalQueue = "a\0Hb"s;
  EXPECT_EQ(terminal::WaitForKey(CountedString("\0\r"s)), 0);  // 0x00 accepts any extended key
  // The code H was consumed together with its 0x00, so b is next.
  EXPECT_EQ(terminal::GetKey(), 'b');
}

TEST_F(Keys, BeforeStartUpOnlyTheConsoleIsAsked) {
  terminal::SetDoorActive(false);
  LineFeedReceived("r");
  EXPECT_FALSE(terminal::PollKeys());
  LocalQueue = "\0\x3d"s;
  EXPECT_TRUE(terminal::PollKeys());
  EXPECT_EQ(terminal::GetKey(), 0);
  EXPECT_EQ(terminal::GetKey(), 0x3d);
  // Still the page set by the fixture: the extended key was only passed on.
  EXPECT_EQ(records::ExitInfo.StatusLinePage, 1);
  // The caller's byte was never fetched and still waits on the line.
  EXPECT_EQ(LineStatus() & LineInputWaiting, LineInputWaiting);
}

TEST_F(Keys, CursorQueriesReportTheLocalCursor) {
  ScreenSetWindow(1, 1, 80, 23);
  ScreenGotoXY(17, 9);
  EXPECT_EQ(terminal::CursorColumn(), 17);
  EXPECT_EQ(terminal::CursorRow(), 9);
}

// ---------------------------------------------------------------- inactivity

std::vector<int> IdleMinutes;
// Results go to a global vector, so a test clears it before installing this handler.
bool RecordIdle(std::uint16_t minutes) {
  IdleMinutes.push_back(minutes);
  return false;
}

TEST_F(Keys, InactivityHandlerIsCalledOnceAMinute) {
  IdleMinutes.clear();
  terminal::SetInactivityHandler(RecordIdle);
  std::vector<int> callTicks;
  for (int t = 0; t <= 4 * 1092 + 10; ++t) {
    // Sets the idle count by hand and passes the reported count back unchanged, so only PollKeys
    // moves the latter.
    terminal::SetIdleTicks(static_cast<std::uint16_t>(t), terminal::IdleTicksReported);
    std::size_t before = IdleMinutes.size();
    terminal::PollKeys();
    if (IdleMinutes.size() != before) callTicks.push_back(t);
  }
  EXPECT_EQ(IdleMinutes, (std::vector<int>{1, 2, 3, 4}));
  // A call comes once more than 1092 ticks have passed since the last report, hence the multiples
  // of 1093. The loop ends at 4378, before a fifth would be due at 5465.
  EXPECT_EQ(callTicks, (std::vector<int>{1093, 2186, 3279, 4372}));
}

TEST_F(Keys, AWaitingKeyResetsTheIdleCount) {
  IdleMinutes.clear();
  terminal::SetInactivityHandler(RecordIdle);
  // Only 907 ticks past the last report, so no call is due; what is tested is that both counts
  // return to 0.
  terminal::SetIdleTicks(2000, 1093);
  LineFeedReceived("z");
  EXPECT_TRUE(terminal::PollKeys());
  EXPECT_EQ(terminal::IdleTicks, 0);
  EXPECT_EQ(terminal::IdleTicksReported, 0);
  EXPECT_TRUE(IdleMinutes.empty());
}

}  // namespace
