// The in-memory line of the tests, a back-end of its own with no descriptor:
// sent bytes collect until taken (held back while stuck), received bytes are
// fed in; purge, break and DTR are noted.
#include <string>
#include <string_view>

#include "runtime/host/clock.h"
#include "runtime/host/exit.h"
#include "runtime/host/line.h"
#include "runtime/host/line_backend.h"

namespace linebackend {
namespace {

struct DoubleState {
  bool Carrier = true;
  bool Stuck = false;
  std::string Held;  // sent while stuck
  std::string Sent;
  std::string Received;
  std::size_t ReadPos = 0;
  std::string Controls;
};
DoubleState Test;

std::uint16_t TestStatus(bool) {
  std::uint16_t s = Test.Stuck && !Test.Held.empty() ? 0 : LineAllSent;
  if (Test.Carrier) s |= LineCarrier;
  if (Test.ReadPos < Test.Received.size()) s |= LineInputWaiting;
  return s;
}

void TestSend(std::uint8_t byte) {
  if (Test.Carrier) (Test.Stuck ? Test.Held : Test.Sent).push_back(static_cast<char>(byte));
}

void TestSendBlock(const std::uint8_t* bytes, std::size_t count) {
  if (Test.Carrier) (Test.Stuck ? Test.Held : Test.Sent).append(reinterpret_cast<const char*>(bytes), count);
}

int TestReceive() {
  if (Test.ReadPos >= Test.Received.size()) return -1;
  return static_cast<std::uint8_t>(Test.Received[Test.ReadPos++]);
}

void TestPurgeOutput() {
  Test.Controls += "purge;";
  Test.Held.clear();
}

void TestBreak(bool on) { Test.Controls += on ? "break on;" : "break off;"; }

void TestSetDtr(bool on) {
  Test.Controls += on ? "dtr on;" : "dtr off;";
  if (!on) Test.Carrier = false;
}

bool TestWaitOutput(int ms) {
  // The stuck test line: time passes on the clock, the supervision runs.
  if (!Test.Stuck || Test.Held.empty() || !Test.Carrier) return true;
  if (!MayWait()) return false;
  // Nothing to poll here: the wait is the clock's alone (a plain sleep, or
  // the test clock's time passing).
  ClockCountWait();
  CheckSignals();
  if (!ClockTestIdle(ms)) ClockSystemSleep(ms);
  return WaitGoesOn(SuperviseWait());
}

// Flushing has nothing to push and closing keeps the test line open.
void TestNothing() {}

int TestInputFd() { return -1; }

// No descriptor, so a poll never saw it.
void TestInputPolled(bool) {}

}  // namespace

constinit const LineProcs DoubleLine{
    .Status = TestStatus,
    .Send = TestSend,
    .SendBlock = TestSendBlock,
    .Receive = TestReceive,
    .Flush = TestNothing,
    .PurgeOutput = TestPurgeOutput,
    .SetBreak = TestBreak,
    .SetDtr = TestSetDtr,
    .WaitOutput = TestWaitOutput,
    .Close = TestNothing,
    .InputFd = TestInputFd,
    .InputPolled = TestInputPolled,
    .Backend = {},  // no descriptor: only the calls above are ever made
};

void DoubleForget() { Test = DoubleState{}; }

}  // namespace linebackend

using namespace linebackend;

void LineOpenTestDouble() {
  ForgetLine();
  Test = DoubleState{};
  L.Procs = &DoubleLine;
  L.Open = true;
  // A new call: no limit on its waits yet (the installed supervision stays).
  WaitsForNewCall();
}

std::string LineTakeSent() {
  std::string s;
  s.swap(Test.Sent);
  return s;
}

void LineFeedReceived(std::string_view bytes) { Test.Received.append(bytes); }

void LineSetTestStuck(bool stuck) {
  if (stuck && !Test.Stuck) NoteTaken();
  if (!stuck) {
    Test.Sent += Test.Held;
    Test.Held.clear();
  }
  Test.Stuck = stuck;
}

void LineSetTestCarrier(bool present) { Test.Carrier = present; }

std::string LineTakeControls() {
  std::string s;
  s.swap(Test.Controls);
  return s;
}
