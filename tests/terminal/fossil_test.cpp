// The serial layer over the in-memory line and over a real socket pair.
#include "runtime/terminal/fossil.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <thread>

#include "runtime/host/clock.h"
#include "runtime/host/line.h"
#include "runtime/host/settings.h"
#include "runtime/records/bbsconfig.h"
#include "runtime/terminal/output.h"
#include "runtime/terminal/termstate.h"
#include "support/layer.h"
#include "support/testclock.h"

namespace {

class Fossil : public ::testing::Test {
 protected:
  void SetUp() override {
    testsupport::ResetLayers();
    LineOpenTestDouble();
    terminal::SetCommPort(0);
  }
  void TearDown() override {
    testclock::Uninstall();
    unsetenv("KESTRA_LINE");
    unsetenv("KESTRA_ACCEPT_TIMEOUT");
    testsupport::ResetLayers();
  }
};

TEST_F(Fossil, NoPortMeansEveryOperationDoesNothing) {
  terminal::SetCommPort(terminal::NoCommPort);
  LineFeedReceived("abc");
  testclock::Install();
  records::SetModemByte(records::ModemOffset::SendBreak, 1);
  terminal::FossilOpen();
  EXPECT_EQ(terminal::FossilStatus(), 0);
  terminal::SendByte('x');
  terminal::SendString("yz");
  EXPECT_EQ(terminal::ReceiveByte(), 0);
  EXPECT_FALSE(terminal::ByteAvailable());
  EXPECT_FALSE(terminal::CarrierPresent());
  terminal::WaitOutputDrained();
  terminal::PurgeOutput();
  terminal::SetDtr(false);
  terminal::FossilClose();
  EXPECT_EQ(LineTakeSent(), "");
  EXPECT_EQ(LineTakeControls(), "");
  EXPECT_EQ(testclock::IdleCalls, 0);
  // Every other number is a port, 65535 (a drop file's port 0) included.
  terminal::SetCommPort(65535);
  EXPECT_TRUE(terminal::CarrierPresent());
  EXPECT_EQ(terminal::ReceiveByte(), 'a');
}

TEST_F(Fossil, SendByteChecksLocalOnlyThenCarrierThenLocalLogin) {
  struct Case {
    bool LocalOnly, Carrier, LocalLogin;
    const char* Sent;
  };
  const Case cases[] = {
      {false, true, false, "ab"}, {true, true, false, ""}, {false, false, false, ""},
      {false, true, true, ""},    {true, false, true, ""},
  };
  for (const Case& c : cases) {
    LineOpenTestDouble();
    LineSetTestCarrier(c.Carrier);
    terminal::SetLocalOnly(c.LocalOnly);
    terminal::SetLocalLogin(c.LocalLogin);
    terminal::SendByte('a');
    terminal::SendString("b");
    EXPECT_EQ(LineTakeSent(), c.Sent) << c.LocalOnly << c.Carrier << c.LocalLogin;
  }
}

TEST_F(Fossil, SendStringSendsEveryByteInOrder) {
  const std::string text("\x00\xff\r\n\x1b[2J\x7f", 9);
  terminal::SendString(text);
  EXPECT_EQ(LineTakeSent(), text);
}

TEST_F(Fossil, StatusBitsAndReceive) {
  EXPECT_EQ(terminal::FossilStatus(), terminal::FossilCarrier | terminal::FossilAllSent);
  EXPECT_FALSE(terminal::ByteAvailable());
  LineFeedReceived(std::string("k\0", 2));
  EXPECT_EQ(terminal::FossilStatus(), terminal::FossilCarrier | terminal::FossilAllSent | terminal::FossilInputWaiting);
  EXPECT_TRUE(terminal::ByteAvailable());
  terminal::SetLocalOnly(true);
  EXPECT_FALSE(terminal::ByteAvailable());  // held back while output is for the sysop only
  terminal::SetLocalOnly(false);
  EXPECT_EQ(terminal::ReceiveByte(), 'k');
  EXPECT_EQ(terminal::ReceiveByte(), 0);
  EXPECT_FALSE(terminal::ByteAvailable());
  EXPECT_EQ(terminal::ReceiveByte(), 0);  // nothing there: no wait on the test line
  LineSetTestCarrier(false);
  EXPECT_FALSE(terminal::CarrierPresent());
  EXPECT_EQ(terminal::FossilStatus(), terminal::FossilAllSent);
}

// The purge, then (with the modem's send-break flag) a break of 250 ms and
// 250 ms of quiet: the clock's waits are logged among the line's controls.
std::string Trace;
void TraceIdle(int ms) { Trace += LineTakeControls() + "wait " + std::to_string(ms) + ";"; }
std::uint32_t NoTicks() { return 0; }
ClockTime NoTime() { return ClockTime{}; }
const ClockProcs TraceClock{NoTicks, NoTime, TraceIdle};

TEST_F(Fossil, PurgeAndTheSendBreakFlag) {
  ClockInstall(&TraceClock);
  for (int flag : {0, 1, 0xFF}) {
    Trace.clear();
    records::SetModemByte(records::ModemOffset::SendBreak, static_cast<std::uint8_t>(flag));
    terminal::PurgeOutput();
    Trace += LineTakeControls();
    EXPECT_EQ(Trace, flag ? "purge;break on;wait 250;break off;wait 250;" : "purge;") << flag;
  }
}

TEST_F(Fossil, DtrOffHangsUp) {
  terminal::SetDtr(true);
  EXPECT_TRUE(terminal::CarrierPresent());
  terminal::SetDtr(false);
  EXPECT_EQ(LineTakeControls(), "dtr on;dtr off;");
  EXPECT_FALSE(terminal::CarrierPresent());
  terminal::SendString("lost");
  EXPECT_EQ(LineTakeSent(), "");
}

TEST_F(Fossil, WaitOutputDrainedEndsWhenThePeerHasReadEverything) {
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  LineReset();
  setenv("KESTRA_LINE", ("fd:" + std::to_string(sv[0])).c_str(), 1);
  ReloadHostSettings();
  terminal::FossilOpen();
  const std::string text(300000, 'x');
  int peer = sv[1];
  std::size_t got = 0;
  std::thread reader([peer, &got] {
    usleep(200000);
    char buf[65536];
    for (ssize_t n; (n = read(peer, buf, sizeof buf)) > 0;) got += static_cast<std::size_t>(n);
  });
  terminal::SendString(text);
  terminal::WaitOutputDrained();
  EXPECT_EQ(terminal::FossilStatus() & terminal::FossilAllSent, terminal::FossilAllSent);
  terminal::FossilClose();
  close(sv[0]);
  reader.join();
  EXPECT_EQ(got, text.size());
  close(sv[1]);
}

TEST_F(Fossil, WaitOutputDrainedEndsWhenTheCarrierGoes) {
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  LineReset();
  setenv("KESTRA_LINE", ("fd:" + std::to_string(sv[0])).c_str(), 1);
  ReloadHostSettings();
  terminal::FossilOpen();
  int peer = sv[1];
  std::thread closer([peer] {
    usleep(200000);
    close(peer);
  });
  terminal::SendString(std::string(100000, 'x'));  // more than the kernel takes while nobody reads
  terminal::WaitOutputDrained();
  closer.join();
  EXPECT_FALSE(terminal::CarrierPresent());
  close(sv[0]);
}

// With no console the message reaches standard error, its three bells behind it;
// the cause line after them starts a line of its own.
TEST_F(Fossil, OpenFailureEndsWithTheMessage) {
  LineReset();
  // Then, when the program ends, the cause for the sysop.
  const char* lines[][2] = {
      {"fd:977", "KESTRA_LINE=fd:977: descriptor 977 is not open"},
      {"/dev/kestra-missing",
       "KESTRA_LINE=/dev/kestra-missing: serial device /dev/kestra-missing: No such file or directory"},
      {"telnet:127.0.0.1:x", "KESTRA_LINE=telnet:127.0.0.1:x: \"x\" is not a port number from 1 to 65535"},
  };
  for (const auto& line : lines) {
    setenv("KESTRA_LINE", line[0], 1);
    ReloadHostSettings();
    EXPECT_EXIT(terminal::FossilOpen(), ::testing::ExitedWithCode(0),
                std::string("^Unable to initialize fossil driver!!\n\a\a\a\nkestra: ") + line[1] + "\n$")
        << line[0];
  }
}

TEST_F(Fossil, NobodyCallingWithinTheAcceptTimeFails) {
  LineReset();
  // A free port: bound by the kernel's choice, then let go.
  int probe = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ASSERT_EQ(bind(probe, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  getsockname(probe, reinterpret_cast<sockaddr*>(&addr), &len);
  int port = ntohs(addr.sin_port);
  close(probe);
  setenv("KESTRA_LINE", ("telnet:127.0.0.1:" + std::to_string(port)).c_str(), 1);
  setenv("KESTRA_ACCEPT_TIMEOUT", "1", 1);
  ReloadHostSettings();
  EXPECT_EXIT(terminal::FossilOpen(), ::testing::ExitedWithCode(0),
              "^Waiting for a caller on 127.0.0.1:[0-9]+ until [-0-9 :]+\n"
              "Unable to initialize fossil driver!!\n\a\a\a\nkestra: KESTRA_LINE=telnet:127.0.0.1:[0-9]+: "
              "no caller within 1 s [(]KESTRA_ACCEPT_TIMEOUT[)]\n$");
}

// A caller who takes no data, on the in-memory line with the test clock:
// each drain step is a wait of the clock (20 ms, one tick).
class StuckCaller : public Fossil {
 protected:
  void SetUp() override {
    Fossil::SetUp();
    testclock::Install();
    LineSetTestStuck(true);
    terminal::SendString("bye");
  }
  // Ticks a drain lasted.
  static std::uint32_t DrainTicks() {
    std::uint32_t start = testclock::Ticks;
    terminal::WaitOutputDrained();
    return testclock::Ticks - start;
  }
};

int Runs = 0;
bool CountingSupervision() {
  ++Runs;
  return true;
}
bool FreeingSupervision() {
  if (++Runs == 5) LineSetTestStuck(false);
  return true;
}
bool BusySupervision() {
  ++Runs;
  return false;
}

// The call's end: a drain lasts until the limit (2 s is 37 ticks), then every
// later drain gives up at once; a later, longer limit does not extend it.
TEST_F(StuckCaller, AnEndingCallsDrainLastsUntilItsLimit) {
  Runs = 0;
  LineSetWaitProc(CountingSupervision);
  terminal::LimitOutputWaits(2000);
  EXPECT_EQ(DrainTicks(), 37u);
  EXPECT_EQ(Runs, 37);
  terminal::LimitOutputWaits(5000);
  EXPECT_EQ(DrainTicks(), 0u);
  EXPECT_EQ(LineTakeSent(), "");  // never taken by the caller
  EXPECT_EQ(terminal::FossilStatus() & (terminal::FossilAllSent | terminal::FossilCarrier), terminal::FossilCarrier);
}

TEST_F(StuckCaller, ACutLimitEndsTheDrainAtOnce) {
  terminal::LimitOutputWaits(2000);
  terminal::LimitOutputWaits(0);
  EXPECT_EQ(DrainTicks(), 0u);
}

// Otherwise the drain waits as long as the caller is there and takes
// nothing, running the supervision at every step.
TEST_F(StuckCaller, ADrainRunsTheSupervisionUntilTheCallerTakesTheOutput) {
  Runs = 0;
  LineSetWaitProc(FreeingSupervision);
  EXPECT_EQ(DrainTicks(), 5u);
  EXPECT_EQ(Runs, 5);
  EXPECT_EQ(LineTakeSent(), "bye");
}

// A drain that the supervision could not serve (the watch busy further up)
// gives up once the line has taken nothing for 2 s.
TEST_F(StuckCaller, ADrainNothingServesGivesUpOnceNothingWasTakenFor2s) {
  Runs = 0;
  LineSetWaitProc(BusySupervision);
  EXPECT_EQ(DrainTicks(), 37u);
  EXPECT_EQ(Runs, 37);
  LineSetTestCarrier(false);
  EXPECT_EQ(DrainTicks(), 0u);
}

TEST_F(StuckCaller, APurgeDropsWhatTheCallerDidNotTake) {
  terminal::PurgeOutput();
  EXPECT_EQ(DrainTicks(), 0u);
  LineSetTestStuck(false);
  EXPECT_EQ(LineTakeSent(), "");
}

}  // namespace
