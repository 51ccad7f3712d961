// Display files over fixture directories: which variant a caller gets, page
// pauses and their keys, stop keys, nested displays, and bad input.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "codesfixture.h"
#include "runtime/host/clock.h"
#include "runtime/host/settings.h"
#include "runtime/util/text.h"

namespace codestest {
namespace {

using namespace std::string_literals;

class DisplayTest : public DoorFixture {
 protected:
  void SetUp() override {
    DoorFixture::SetUp();
    char here[4096];
    SavedDir = getcwd(here, sizeof here) ? here : "/";
    L = Dirs.Sub("lang");
    D = Dirs.Sub("door");
    C = Dirs.Sub("current");
    S = Dirs.Sub("bbsdisplay");
    SetLanguageDisplayDir(L);
    SetDoorDir(D.c_str());
    SetConfigString(ConfigOffset::DisplayDir, S.substr(0, S.size() - 1));
    ASSERT_EQ(chdir(C.c_str()), 0);
  }
  void TearDown() override {
    if (chdir(SavedDir.c_str()) != 0) ADD_FAILURE() << "cannot return to " << SavedDir;
    DoorFixture::TearDown();
  }
  std::string Dir(char which) const {
    switch (which) {
      case 'L': return L;
      case 'D': return D;
      case 'C': return C;
      default: return S;
    }
  }
  // Shows and returns the bytes sent.
  std::string Show(const std::string& name, const std::string& stop, std::uint8_t mode, std::uint8_t& result) {
    LineTakeSent();
    result = ShowFile(CountedString(name), CountedString(stop), mode);
    return LineTakeSent();
  }

  TempDir Dirs;
  std::string SavedDir, L, D, C, S;
};

struct VariantCase {
  const char* Name;
  Term Terminal;
  bool Rip;
  std::vector<std::string> Files;  // "L:MENU.ANS": directory letter and file name
  std::string Shown;               // the label of the file shown, "" for none
};

const VariantCase VariantCases[] = {
    {"ANSI caller: .ANS in the language directory beats .ASC in the door's",
     Term::Ansi,
     false,
     {"L:MENU.ANS", "D:MENU.ASC"},
     "L:MENU.ANS"},
    {"plain caller: a missing .ASC gives up the language's .RDU",
     Term::Plain,
     false,
     {"L:MENU.RDU", "D:MENU.ASC"},
     "D:MENU.ASC"},
    {"plain caller: .ASC beside .RDU", Term::Plain, false, {"L:MENU.RDU", "L:MENU.ASC"}, "L:MENU.ASC"},
    {"ANSI caller keeps the language's .RDU", Term::Ansi, false, {"L:MENU.RDU", "D:MENU.ANS"}, "L:MENU.RDU"},
    {"AVATAR caller: .AVT in the door directory",
     Term::Avatar,
     false,
     {"L:MENU.ANS", "D:MENU.AVT", "D:MENU.ASC"},
     "D:MENU.AVT"},
    {"AVATAR caller: .AVT first in the language directory",
     Term::Avatar,
     false,
     {"L:MENU.AVT", "L:MENU.ASC"},
     "L:MENU.AVT"},
    {"RIP caller: .RIP replaces .RDU", Term::Ansi, true, {"L:MENU.RDU", "L:MENU.RIP"}, "L:MENU.RIP"},
    {"RIP caller without .RIP gives up .RDU", Term::Ansi, true, {"L:MENU.RDU", "S:MENU.ANS"}, "S:MENU.ANS"},
    {"current directory before the BBS display directory",
     Term::Ansi,
     false,
     {"C:MENU.ANS", "S:MENU.RDU"},
     "C:MENU.ANS"},
    {"the name as given comes last", Term::Plain, false, {"C:MENU"}, "C:MENU"},
    {"a directory with the file's name is no file", Term::Ansi, false, {"D:MENU.ANS/", "S:MENU.ANS"}, "S:MENU.ANS"},
    {"nothing found", Term::Ansi, false, {"D:OTHER.ANS"}, ""},
};

TEST_F(DisplayTest, EachTerminalGetsItsVariant) {
  for (const VariantCase& c : VariantCases) {
    SCOPED_TRACE(c.Name);
    // Emptied, not removed: the current directory must stay.
    for (char which : std::string("LDCS"))
      for (const auto& entry : std::filesystem::directory_iterator(Dir(which)))
        std::filesystem::remove_all(entry.path());
    for (const std::string& f : c.Files) {
      std::string path = Dir(f[0]) + f.substr(2);
      if (path.back() == '/') std::filesystem::create_directories(path);
      else WriteFile(path, f);
    }
    SetTerm(c.Terminal);
    ExitInfo.RipGraphics = c.Rip ? 1 : 0;
    std::uint8_t result = 99;
    std::string sent = Show("MENU", " ", 0, result);
    EXPECT_EQ(sent, c.Shown);
    EXPECT_EQ(result, c.Shown.empty() ? 1 : 0);
    EXPECT_FALSE(DisplayRunning);
  }
}

TEST_F(DisplayTest, ANameWithASeparatorOrDotOpensExactlyThatFile) {
  SetTerm(Term::Ansi);
  WriteFile(C + "MENU.TXT", "exact");
  WriteFile(L + "MENU.TXT.ANS", "variant");
  WriteFile(D + "KESTRA.ANS", "door file");
  WriteFile(C + "KESTRA.ANS", "current");
  std::uint8_t result = 99;
  EXPECT_EQ(Show("MENU.TXT", " ", 0, result), "exact");
  EXPECT_EQ(result, 0);
  EXPECT_EQ(Show(D + "KESTRA.ANS", " ", 0, result), "door file");
  EXPECT_EQ(result, 0);
  // Missing: result 1, nothing else is tried, nothing sent, nothing changed.
  std::filesystem::remove(D + "KESTRA.ANS");
  EXPECT_EQ(Show(D + "KESTRA.ANS", " ", 0, result), "");
  EXPECT_EQ(result, 1);
  EXPECT_TRUE(StopKeys.Empty());
  EXPECT_FALSE(DisplayRunning);
  // A directory named exactly.
  EXPECT_EQ(Show(L, " ", 0, result), "");
  EXPECT_EQ(result, 1);
}

std::string Lines(int from, int to) {
  std::string s;
  for (int i = from; i <= to; ++i) s += "L" + std::to_string(i) + "\r\n";
  return s;
}

// The default prompt in the colour 7, then the file's colour again and the erase.
std::string Prompt() {
  std::string erase;
  for (int i = 0; i < 20; ++i) erase += "\b \b";
  return "\x1b[0mContinue? [Yes/no/=]\x1b[1;33m" + erase;
}

struct PageCase {
  const char* Name;
  std::string Keys;
  std::string Sent;
  std::uint8_t Result;
};

TEST_F(DisplayTest, PagesPauseAfterScreenLengthLessOneLines) {
  SetTerm(Term::Ansi);
  ExitInfo.User.ScreenLength = 5;
  WriteFile(C + "PAGES.ANS", "`A14:" + Lines(1, 10));
  const std::string colour = "\x1b[1;33m";
  const PageCase cases[] = {
      {"Enter and the first key go on", "\ry", colour + Lines(1, 4) + Prompt() + Lines(5, 8) + Prompt() + Lines(9, 10),
       0},
      {"the second key stops", "n", colour + Lines(1, 4) + Prompt(), 2},
      {"the third key shows the rest without pauses", "=", colour + Lines(1, 4) + Prompt() + Lines(5, 10), 0},
      {"other keys are ignored", "xq\x1b[A=", colour + Lines(1, 4) + Prompt() + Lines(5, 10), 0},
  };
  for (const PageCase& c : cases) {
    SCOPED_TRACE(c.Name);
    ScreenReset();
    ResetKeys();
    InstallLocalKeySource(&QuietKeyboard);
    CurrentAttr = RemoteAttr = 7;
    LineFeedReceived(c.Keys);
    std::uint8_t result = 99;
    std::string sent = Show("PAGES", "", 1, result);
    EXPECT_EQ(Printable(sent), Printable(c.Sent));
    EXPECT_EQ(result, c.Result);
    EXPECT_FALSE(DisplayRunning);
    EXPECT_TRUE(RemoteKeys.Empty());  // the keys left over are flushed
  }
}

TEST_F(DisplayTest, PagingWithScreenLengthZeroOrOneShowsEverything) {
  WriteFile(C + "LONG.ASC", Lines(1, 60));
  for (std::uint16_t length : {0, 1}) {
    ExitInfo.User.ScreenLength = length;
    std::uint8_t result = 99;
    EXPECT_EQ(Show("LONG", "", 1, result), Lines(1, 60));
    EXPECT_EQ(result, 0);
  }
}

TEST_F(DisplayTest, LongLinesAndFormFeedsCountAsTheScreenFills) {
  ExitInfo.User.ScreenLength = 3;
  // 80 characters fill a row; the next character starts a new one.
  std::string text = std::string(80, 'a') + "b\r\nc\r\n" + "d";
  WriteFile(C + "WRAP.ASC", text);
  LineFeedReceived("=");
  std::uint8_t result = 99;
  std::string sent = Show("WRAP", "", 1, result);
  std::string erase;
  for (int i = 0; i < 20; ++i) erase += "\b \b";
  EXPECT_EQ(Printable(sent), Printable(std::string(80, 'a') + "b\r\n" + "Continue? [Yes/no/=]" + erase + "c\r\nd"));
}

// The file is read in large blocks: sizes around the block edges show whole,
// and a page prompt may come in any block.
TEST_F(DisplayTest, FilesLargerThanAReadBlockShowWholeAndPauseAsBefore) {
  constexpr std::size_t Block = 32768;
  for (std::size_t size : {Block - 1, Block, Block + 1, 3 * Block + 77}) {
    SCOPED_TRACE(size);
    std::string text;
    for (int i = 0; text.size() < size; ++i) text += "row " + std::to_string(i) + " of a big file\r\n";
    text.resize(size);
    WriteFile(C + "BIG.ASC", text);
    std::uint8_t result = 99;
    EXPECT_TRUE(Show("BIG", " ", 0, result) == text);
    EXPECT_EQ(result, 0);
  }
  SetTerm(Term::Ansi);
  ExitInfo.User.ScreenLength = 5;
  WriteFile(C + "PAGES.ANS", "`A14:" + Lines(1, 9000));
  // 1500 pages of four lines lie past the first block.
  for (const std::string& keys : {"="s, std::string(1500, 'y') + "=", std::string(1500, 'y') + "n"}) {
    SCOPED_TRACE(keys.size());
    ScreenReset();
    ResetKeys();
    InstallLocalKeySource(&QuietKeyboard);
    CurrentAttr = RemoteAttr = 7;
    LineFeedReceived(keys);
    std::string expected = "\x1b[1;33m";
    int line = 1;
    const std::string& answers = keys;
    for (char key : answers) {
      expected += Lines(line, line + 3) + Prompt();
      line += 4;
      if (key != 'y') break;
    }
    if (answers.back() == '=') expected += Lines(line, 9000);
    std::uint8_t result = 99;
    std::string sent = Show("PAGES", "", 1, result);
    EXPECT_TRUE(sent == expected) << sent.size() << " bytes sent, " << expected.size() << " expected";
    EXPECT_EQ(result, answers.back() == 'n' ? 2 : 0);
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
const LocalKeyProcs LateKeyboard{LateKeyPressed, LateKeyRead};

TEST_F(DisplayTest, ABlankStopKeyEndsTheDisplayAndDropsTheRest) {
  std::string text;
  for (int i = 0; i < 40; ++i) text += "line " + std::to_string(i) + " of a long display\r\n";
  WriteFile(C + "LONG.ASC", text);
  for (int polls : {0, 5, 200}) {
    SCOPED_TRACE(polls);
    PollsBeforeKey = polls;
    KeyGiven = false;
    InstallLocalKeySource(&LateKeyboard);
    std::uint8_t result = 99;
    std::string sent = Show("LONG", " ", 0, result);
    EXPECT_EQ(result, 32);
    EXPECT_LT(sent.size(), text.size());
    EXPECT_EQ(sent, text.substr(0, sent.size()));
    EXPECT_TRUE(StopKeys.Empty());
    EXPECT_TRUE(LocalKeys.Empty());
    EXPECT_FALSE(DisplayRunning);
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
  EXPECT_TRUE(RemoteKeys.Empty());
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
    AfterNested = {true, StopKeys.Str(), DisplayRunning};
  return false;
}
std::uint8_t NoKeyAfterNested() { return 0; }
const LocalKeyProcs AfterNestedKeyboard{WatchAfterNested, NoKeyAfterNested};

TEST_F(DisplayTest, ANestedDisplayLeavesTheStopKeysAlone) {
  WriteFile(C + "INNER.ASC", "inner");
  WriteFile(C + "OUTER.ASC", "A\x0b!INNER|B");
  // Started while a display runs: stop keys, running flag and waiting keys stay.
  AfterNested = OuterSight{};
  InstallLocalKeySource(&AfterNestedKeyboard);
  std::uint8_t result = 99;
  EXPECT_EQ(Show("OUTER", "xy", 0, result), "AinnerB");
  EXPECT_EQ(result, 0);
  ASSERT_TRUE(AfterNested.Taken);
  EXPECT_EQ(AfterNested.StopKeys, "xy");
  EXPECT_TRUE(AfterNested.Running);
  InstallLocalKeySource(&QuietKeyboard);

  // From an embedded code inside a running display.
  WriteFile(C + "OUTER.ASC", "A\x0b!INNER|B");
  EXPECT_EQ(Show("OUTER", "xy", 0, result), "AinnerB");
  EXPECT_EQ(result, 0);
  EXPECT_TRUE(StopKeys.Empty());
  EXPECT_FALSE(DisplayRunning);
}

TEST_F(DisplayTest, AFileShowingItselfStopsNesting) {
  WriteFile(C + "SELF.ASC", "X\x0b!SELF|");
  std::uint8_t result = 99;
  EXPECT_EQ(Show("SELF", "", 0, result), "XXXXXXXX");
  EXPECT_EQ(result, 0);
  EXPECT_FALSE(DisplayRunning);
}

// The sysop answers the page prompt once it shows (keys typed before it
// would be taken by the stop-key check of a display with stop keys).
char PromptAnswerKey = 'Y';
bool PromptShowing() {
  int row = ScreenWhereY() - 1;
  std::string text;
  for (int c = 0; c < 20; ++c) text += static_cast<char>(ScreenCharAt(c, row));
  return text.rfind("Continue?", 0) == 0;
}
std::uint8_t PromptAnswerRead() { return static_cast<std::uint8_t>(PromptAnswerKey); }
const LocalKeyProcs PromptKeyboard{PromptShowing, PromptAnswerRead};

TEST_F(DisplayTest, EmbeddedFileCodeStartsADisplayWithStopKeysAndPauses) {
  ExitInfo.User.ScreenLength = 3;
  WriteFile(C + "PAGED.ASC", Lines(1, 4));
  InstallLocalKeySource(&PromptKeyboard);
  std::string prompt = "Continue? [Yes/no/=]";
  for (int i = 0; i < 20; ++i) prompt += "\b \b";
  // The page fills again with the file's last line end: one more prompt.
  EXPECT_EQ(Printable(Sent("\x0b!PAGED|")), Printable(Lines(1, 2) + prompt + Lines(3, 4) + prompt));
  EXPECT_FALSE(DisplayRunning);
  EXPECT_TRUE(StopKeys.Empty());
}

TEST_F(DisplayTest, StopKeyPressedNeverWaitsAndKeepsTheKey) {
  SetStopKeys("sS");
  EXPECT_FALSE(StopKeyPressed());
  LineFeedReceived("aS");
  EXPECT_FALSE(StopKeyPressed());  // "a" is thrown away
  EXPECT_TRUE(StopKeyPressed());
  EXPECT_EQ(RemoteKeys.Str(), "S");  // put back for WaitStopKey
  EXPECT_EQ(WaitStopKey(), 'S');
  EXPECT_TRUE(StopKeys.Empty());
  // A stop already taken by the output device.
  SetStopKeys("\0s"s);
  EXPECT_TRUE(StopKeyPressed());
  SetStopKeys(CountedString());
  LineFeedReceived("zz");
  FlushKeys();
  EXPECT_TRUE(RemoteKeys.Empty());
  EXPECT_FALSE(PollKeys());
}

TEST_F(DisplayTest, RandomBytesInFilesAndPromptTextsNeverCrashOrHang) {
  std::uint32_t seed = 99;
  auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return static_cast<char>((seed >> 16) & 0xFF);
  };
  // Untrusted: the noise can hold a hang-up code.
  UntrustedText = true;
  ExitInfo.User.ScreenLength = 4;
  for (int round = 0; round < 12; ++round) {
    SCOPED_TRACE(round);
    std::string prompt;
    for (int i = 0; i < round * 3; ++i) prompt += next();
    CloseLanguage();
    InstallLanguage(Dirs.Sub("lang" + std::to_string(round)), 70, 68, static_cast<std::uint8_t>(round * 20), prompt);
    std::string text;
    for (int i = 0; i < 3000; ++i) {
      char c = next();
      if (c == '\x01') c = '\n';  // a wait for Enter
      text += c;
    }
    WriteFile(C + "NOISE.ASC", text);
    ResetKeys();
    InstallLocalKeySource(&QuietKeyboard);
    // Enter is always the first key of the prompt.
    LineFeedReceived(std::string(3000, '\r'));
    SetTerm(static_cast<Term>(round % 3));
    std::uint8_t result = 99;
    Show("NOISE", "", 1, result);
    EXPECT_TRUE(result == 0 || result == 2);
    EXPECT_FALSE(DisplayRunning);
  }
  ResetCodeFilter();
  EXPECT_EQ(Sent("ok"), "ok");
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
    SetCommPort(0);
    ASSERT_TRUE(LineOpen(0));
    DoorSide = sv[0];
    InstallLocalKeySource(nullptr);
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
    InstallLocalKeySource(&QuietKeyboard);
  }
  void TearDown() override {
    if (Reader.joinable()) CloseRealLine();
    DisplayTest::TearDown();
  }
  // The start every pass has.
  static void Fresh() {
    ScreenReset();
    ResetInterpreter();
    ResetCodeFilter();
    ResetKeys();
    CurrentAttr = RemoteAttr = 7;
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
          ScreenCursorRow(), CurrentAttr, RemoteAttr};
}

TEST_F(DisplayOnALine, ALargeDisplayIsTheSameWhetherEachByteOrEachRunPolls) {
  const std::string file = BigScreen(3 << 20);
  WriteFile(C + "BIG.ANS", file);
  SetTerm(Term::Ansi);
  ExitInfo.User.Name.Set("Ann Other");

  Fresh();
  InstallLocalKeySource(&QuietKeyboard);
  ASSERT_EQ(KeyPollSpan(), 1u);
  std::uint8_t result = 99;
  const std::string perByte = Show("BIG", " ", 0, result);
  EXPECT_EQ(result, 0);
  const ScreenState perByteScreen = Screen();

  Fresh();
  OpenRealLine();
  ASSERT_GT(KeyPollSpan(), 1u);
  result = ShowFile(CountedString("BIG"), CountedString(" "), 0);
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
  SetStopKeys("Ss");
  LocalKeys = "s";
  Write("abcdef");
  SetStopKeys(CountedString());
  Write("go");
  WaitOutputDrained();
  usleep(100000);
  EXPECT_EQ(WireSoFar(), "ago");
  EXPECT_EQ(LocalKeys.Str(), "s");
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
  std::uint8_t result = ShowFile(CountedString("PLAIN"), CountedString(" "), 0);
  caller.join();
  EXPECT_EQ(result, ' ');
  EXPECT_FALSE(DisplayRunning);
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
  ASSERT_GT(KeyPollSpan(), 1u);
  EXPECT_FALSE(PollKeys());
  PushBackKey('k', true);
  EXPECT_TRUE(PollKeys());
  EXPECT_EQ(GetKey(), 'k');

  EXPECT_FALSE(PollKeys());
  std::thread caller([this] {
    usleep(100000);
    if (write(Peer, "x", 1) != 1) ADD_FAILURE() << "no key sent";
  });
  std::uint32_t waits = ClockWaitCount();
  EXPECT_EQ(GetKey(), 'x');
  caller.join();
  // 100 ms at 55 ms a wait, and the one the key ends.
  EXPECT_LE(ClockWaitCount() - waits, 4u);
  CloseRealLine();
}

}  // namespace
}  // namespace codestest
