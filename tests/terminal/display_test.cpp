// Display files on the terminal layer alone: paging switched off, stop keys,
// nested displays, and the runs of a large display on a real line. Which
// variant a caller gets and the page prompt need the caller's language:
// tests/session/display_texts_test.cpp.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "codesfixture.h"
#include "runtime/host/clock.h"
#include "runtime/host/settings.h"
#include "runtime/util/text.h"

namespace codestest {
namespace {

using namespace std::string_literals;

using DisplayTest = DisplayFixture;

TEST_F(DisplayTest, PagingWithScreenLengthZeroOrOneShowsEverything) {
  WriteFile(C + "LONG.ASC", Lines(1, 60));
  for (std::uint16_t length : {0, 1}) {
    records::ExitInfo.User.ScreenLength = length;
    std::uint8_t result = 99;
    EXPECT_EQ(Show("LONG", "", 1, result), Lines(1, 60));
    EXPECT_EQ(result, 0);
  }
}

// Keys typed at the sysop's keyboard: one blank after a number of polls.
int PollsBeforeKey = 0;
bool KeyGiven = false;
bool LateKeyPressed() { return !KeyGiven && --PollsBeforeKey < 0; }
std::uint8_t LateKeyRead() {
  KeyGiven = true;
  return ' ';
}
const terminal::LocalKeyProcs LateKeyboard{LateKeyPressed, LateKeyRead};

TEST_F(DisplayTest, ABlankStopKeyEndsTheDisplayAndDropsTheRest) {
  std::string text;
  for (int i = 0; i < 40; ++i) text += "line " + std::to_string(i) + " of a long display\r\n";
  WriteFile(C + "LONG.ASC", text);
  for (int polls : {0, 5, 200}) {
    SCOPED_TRACE(polls);
    PollsBeforeKey = polls;
    KeyGiven = false;
    terminal::InstallLocalKeySource(&LateKeyboard);
    std::uint8_t result = 99;
    std::string sent = Show("LONG", " ", 0, result);
    EXPECT_EQ(result, 32);
    EXPECT_LT(sent.size(), text.size());
    EXPECT_EQ(sent, text.substr(0, sent.size()));
    EXPECT_TRUE(terminal::StopKeys.Empty());
    EXPECT_TRUE(terminal::LocalKeys.Empty());
    EXPECT_FALSE(terminal::DisplayRunning);
    // Later output reaches the caller again.
    EXPECT_EQ(Sent("after"), "after");
  }
}

TEST_F(DisplayTest, OtherKeysDuringADisplayAreThrownAway) {
  WriteFile(C + "SHORT.ASC", "short");
  LineFeedReceived("abc");
  std::uint8_t result = 99;
  EXPECT_EQ(Show("SHORT", "s", 0, result), "short");
  EXPECT_EQ(result, 0);
  EXPECT_TRUE(terminal::RemoteKeys.Empty());
}

// What the first key poll after the nested display of OUTER.ASC (below) saw
// of the display that runs: the nested one has ended once the outer's "B" is
// on the screen.
struct OuterSight {
  bool Taken = false;
  std::string StopKeys;
  bool Running = false;
};
OuterSight AfterNested;
bool WatchAfterNested() {
  int row = ScreenWhereY() - 1;
  std::string text;
  for (int c = 0; c < ScreenColumns; ++c) text += static_cast<char>(ScreenCharAt(c, row));
  if (!AfterNested.Taken && text.find("AinnerB") != std::string::npos)
    AfterNested = {true, terminal::StopKeys.Str(), terminal::DisplayRunning};
  return false;
}
std::uint8_t NoKeyAfterNested() { return 0; }
const terminal::LocalKeyProcs AfterNestedKeyboard{WatchAfterNested, NoKeyAfterNested};

TEST_F(DisplayTest, ANestedDisplayLeavesTheStopKeysAlone) {
  WriteFile(C + "INNER.ASC", "inner");
  WriteFile(C + "OUTER.ASC", "A\x0b!INNER|B");
  // Started from an embedded code while a display runs: the outer display's
  // stop keys and running flag stay until the outer one ends.
  AfterNested = OuterSight{};
  terminal::InstallLocalKeySource(&AfterNestedKeyboard);
  std::uint8_t result = 99;
  EXPECT_EQ(Show("OUTER", "xy", 0, result), "AinnerB");
  EXPECT_EQ(result, 0);
  ASSERT_TRUE(AfterNested.Taken);
  EXPECT_EQ(AfterNested.StopKeys, "xy");
  EXPECT_TRUE(AfterNested.Running);
  EXPECT_TRUE(terminal::StopKeys.Empty());
  EXPECT_FALSE(terminal::DisplayRunning);
  terminal::InstallLocalKeySource(&QuietKeyboard);
}

// A file already being shown is taken as missing when a display inside it
// asks for it again, by any name; otherwise each level that showed itself
// twice would double the work, eight levels deep.
TEST_F(DisplayTest, AFileIsNeverShownInsideItself) {
  struct Case {
    const char* Name;
    std::vector<std::pair<std::string, std::string>> Files;
    std::string Shown;
  } cases[] = {
      {"itself", {{"SELF.ASC", "X\x0b!SELF|Y"}}, "XY"},
      {"itself, many times", {{"SELF.ASC", "X\x0b!SELF|\x0b!SELF|\x0b!self.asc|Y"}}, "XY"},
      {"through another file", {{"A.ASC", "a\x0b!B|a"}, {"B.ASC", "b\x0b!A|b"}}, "abba"},
      {"the same file twice in a row", {{"A.ASC", "a\x0b!B|\x0b!B|a"}, {"B.ASC", "b"}}, "abba"},
      {"a chain of distinct files", {{"A.ASC", "1\x0b!B|"}, {"B.ASC", "2\x0b!C|"}, {"C.ASC", "3\x0b!D|"},
                                     {"D.ASC", "4\x0b!E|"}, {"E.ASC", "5\x0b!F|"}, {"F.ASC", "6\x0b!G|"},
                                     {"G.ASC", "7\x0b!H|"}, {"H.ASC", "8\x0b!I|"}, {"I.ASC", "9"}},
       "12345678"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    for (const auto& [name, text] : c.Files) WriteFile(C + name, text);
    const std::string& first = c.Files[0].first;
    const std::string name = first.substr(0, first.find('.'));
    std::uint8_t result = 99;
    EXPECT_EQ(Show(name, "", 0, result), c.Shown);
    EXPECT_EQ(result, 0);
    EXPECT_FALSE(terminal::DisplayRunning);
    // The depth is back at the start: the same file shows again.
    EXPECT_EQ(Show(name, "", 0, result), c.Shown);
  }
}

TEST_F(DisplayTest, StopKeyPressedNeverWaitsAndKeepsTheKey) {
  terminal::SetStopKeys("sS");
  EXPECT_FALSE(terminal::StopKeyPressed());
  LineFeedReceived("aS");
  EXPECT_FALSE(terminal::StopKeyPressed());  // "a" is thrown away
  EXPECT_TRUE(terminal::StopKeyPressed());
  EXPECT_EQ(terminal::RemoteKeys.Str(), "S");  // put back for WaitStopKey
  EXPECT_EQ(terminal::WaitStopKey(), 'S');
  EXPECT_TRUE(terminal::StopKeys.Empty());
  // A stop already taken by the output device.
  terminal::SetStopKeys("\0s"s);
  EXPECT_TRUE(terminal::StopKeyPressed());
  terminal::SetStopKeys(CountedString());
  LineFeedReceived("zz");
  terminal::FlushKeys();
  EXPECT_TRUE(terminal::RemoteKeys.Empty());
  EXPECT_FALSE(terminal::PollKeys());
}

// ---------------------------------------------------------------- on a real line

// A screen file with everything the output device handles: ANSI sequences,
// AVATAR commands, the door's colour and cursor codes, macros, 0xFF (sent as
// IAC IAC) and plain text, cut anywhere by the 128-byte pieces.
std::string BigScreen(std::size_t size) {
  static const char* const Tokens[] = {
      "The quick brown fox ",
      "jumps over the lazy dogs. ",
      "\r\n",
      "\x1b[1;33;44m",
      "\x1b[0m",
      "\x1b[12;40H",
      "\x1b[K",
      "\x1b[2J",
      "\x1b[s\x1b[3Cx\x1b[u",
      "\xc4\xc4\xc4\xb3\xda\xbf\xdb\xb1",
      "\xff",
      "`F14:",
      "`A30:",
      "`G+0,+1:",
      "`X-5:",
      "`D196,40:",
      "`E:",
      "``",
      "\x06"
      "A",
      "\x0b"
      "O",
      "\x16\x01\x1e",
      "\x16\x08\x05\x0a",
      "\x19"
      "*\x05",
      "\x16\x19\x02"
      "ab\x03",
      "\x16\x07",
      "\x0c",
      "\x16\x0f",
      "tab\there",
      "\x07",
      "\x08\x08",
  };
  std::string s;
  std::uint32_t seed = 2024;
  while (s.size() < size) {
    seed = seed * 1103515245u + 12345u;
    s += Tokens[(seed >> 16) % (sizeof Tokens / sizeof Tokens[0])];
  }
  return s;
}

// Telnet data as the caller's side decodes it (IAC IAC is one 0xFF).
std::string Untelnet(const std::string& wire) {
  std::string data;
  for (std::size_t i = 0; i < wire.size(); ++i) {
    data += wire[i];
    if (wire[i] == '\xff' && i + 1 < wire.size() && wire[i + 1] == '\xff') ++i;
  }
  return data;
}

class DisplayOnALine : public DisplayTest {
 protected:
  // The caller on a socket (telnet-fd) read by a thread, keys from the
  // sysop's console: the runs of plain bytes share their stop-key polls.
  void OpenRealLine() {
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    Peer = sv[1];
    setenv("KESTRA_LINE", ("telnet-fd:" + std::to_string(sv[0])).c_str(), 1);
    ReloadHostSettings();
    LineReset();
    terminal::SetCommPort(0);
    ASSERT_TRUE(LineOpen(0));
    DoorSide = sv[0];
    terminal::InstallLocalKeySource(nullptr);
    Reader = std::thread([this] {
      char buf[65536];
      for (;;) {
        ssize_t n = read(Peer, buf, sizeof buf);
        if (n <= 0) return;
        std::lock_guard<std::mutex> hold(Lock);
        Wire.append(buf, static_cast<std::size_t>(n));
      }
    });
  }
  std::string WireSoFar() {
    std::lock_guard<std::mutex> hold(Lock);
    return Wire;
  }
  void CloseRealLine() {
    LineReset();
    close(DoorSide);
    if (Reader.joinable()) Reader.join();
    close(Peer);
    unsetenv("KESTRA_LINE");
    ReloadHostSettings();
    LineOpenTestDouble();
    terminal::InstallLocalKeySource(&QuietKeyboard);
  }
  void TearDown() override {
    if (Reader.joinable()) CloseRealLine();
    DisplayTest::TearDown();
  }
  // The start every pass has.
  static void Fresh() {
    ScreenReset();
    terminal::ResetInterpreter();
    terminal::ResetCodeFilter();
    terminal::ResetKeys();
    ScreenSetAttr(7);
    terminal::SetRemoteAttr(7);
  }
  int Peer = -1, DoorSide = -1;
  std::thread Reader;
  std::mutex Lock;
  std::string Wire;
};

struct ScreenState {
  std::string Cells;
  int Column, Row;
  std::uint8_t Current, Remote;
};
ScreenState Screen() {
  return {std::string(reinterpret_cast<const char*>(ScreenCells()), ScreenBytes), ScreenCursorColumn(),
          ScreenCursorRow(), CurrentAttr, terminal::RemoteAttr};
}

TEST_F(DisplayOnALine, ALargeDisplayIsTheSameWhetherEachByteOrEachRunPolls) {
  const std::string file = BigScreen(3 << 20);
  WriteFile(C + "BIG.ANS", file);
  SetTerm(Term::Ansi);
  records::ExitInfo.User.Name.Set("Ann Other");

  Fresh();
  terminal::InstallLocalKeySource(&QuietKeyboard);
  ASSERT_EQ(terminal::KeyPollSpan(), 1u);
  std::uint8_t result = 99;
  const std::string perByte = Show("BIG", " ", 0, result);
  EXPECT_EQ(result, 0);
  const ScreenState perByteScreen = Screen();

  Fresh();
  OpenRealLine();
  ASSERT_GT(terminal::KeyPollSpan(), 1u);
  result = terminal::ShowFile(CountedString("BIG"), CountedString(" "), 0);
  EXPECT_EQ(result, 0);
  const ScreenState perRunScreen = Screen();
  CloseRealLine();
  const std::string perRun = Untelnet(Wire);

  EXPECT_EQ(perRun.size(), perByte.size());
  EXPECT_TRUE(perRun == perByte) << "first difference at "
                                 << std::mismatch(perRun.begin(), perRun.end(), perByte.begin(), perByte.end()).first -
                                        perRun.begin();
  EXPECT_TRUE(perRunScreen.Cells == perByteScreen.Cells);
  EXPECT_EQ(perRunScreen.Column, perByteScreen.Column);
  EXPECT_EQ(perRunScreen.Row, perByteScreen.Row);
  EXPECT_EQ(perRunScreen.Current, perByteScreen.Current);
  EXPECT_EQ(perRunScreen.Remote, perByteScreen.Remote);
}

// A stop taken at the first byte of a run lets only that byte out.
TEST_F(DisplayOnALine, AStopTakenAtTheStartOfARunLetsOnlyItsFirstByteOut) {
  Fresh();
  OpenRealLine();
  terminal::SetStopKeys("Ss");
  terminal::QueueKeys("s", true);
  terminal::Write("abcdef");
  terminal::SetStopKeys(CountedString());
  terminal::Write("go");
  terminal::WaitOutputDrained();
  usleep(100000);
  EXPECT_EQ(WireSoFar(), "ago");
  EXPECT_EQ(terminal::LocalKeys.Str(), "s");
}

// The caller's blank, arriving while runs of plain text go out, still ends
// the display: the rest is dropped and what arrived is the start of it.
TEST_F(DisplayOnALine, ACallersStopKeyEndsADisplayOfRuns) {
  std::string text;
  for (int i = 0; text.size() < (8u << 20); ++i) text += "line " + std::to_string(i) + " of plain text\r\n";
  WriteFile(C + "PLAIN.ASC", text);
  Fresh();
  OpenRealLine();
  std::thread caller([this] {
    while (WireSoFar().size() < 100000) usleep(1000);
    if (write(Peer, " ", 1) != 1) ADD_FAILURE() << "no key sent";
  });
  std::uint8_t result = terminal::ShowFile(CountedString("PLAIN"), CountedString(" "), 0);
  caller.join();
  EXPECT_EQ(result, ' ');
  EXPECT_FALSE(terminal::DisplayRunning);
  CloseRealLine();
  EXPECT_LT(Wire.size(), text.size());
  EXPECT_TRUE(Wire == text.substr(0, Wire.size()));
}

// With a real line a poll that found no key stands for the next few; a key
// put into a buffer is still seen by the very next poll, and a wait ends the
// standing, so waiting for the caller's key blocks instead of spinning.
TEST_F(DisplayOnALine, AQuietPollStandsOnlyUntilAKeyIsThereOrTheDoorWaits) {
  Fresh();
  OpenRealLine();
  testclock::Uninstall();  // waits block in poll on the line, as in the door
  ASSERT_GT(terminal::KeyPollSpan(), 1u);
  EXPECT_FALSE(terminal::PollKeys());
  terminal::PushBackKey('k', true);
  EXPECT_TRUE(terminal::PollKeys());
  EXPECT_EQ(terminal::GetKey(), 'k');

  EXPECT_FALSE(terminal::PollKeys());
  std::thread caller([this] {
    usleep(100000);
    if (write(Peer, "x", 1) != 1) ADD_FAILURE() << "no key sent";
  });
  std::uint32_t waits = ClockWaitCount();
  EXPECT_EQ(terminal::GetKey(), 'x');
  caller.join();
  // 100 ms at 55 ms a wait, and the one the key ends.
  EXPECT_LE(ClockWaitCount() - waits, 4u);
  CloseRealLine();
}

}  // namespace
}  // namespace codestest
