// Display files with the caller's language: its display directory before the
// door's, and its page prompt and answers.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "runtime/session/language.h"
#include "runtime/util/text.h"
#include "session/languagefixture.h"

namespace codestest {
namespace {

using namespace std::string_literals;

class DisplayTest : public DisplayFixture {
 protected:
  void SetUp() override {
    DisplayFixture::SetUp();
    SetLanguageDisplayDir(L);
  }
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
    records::ExitInfo.RipGraphics = c.Rip ? 1 : 0;
    std::uint8_t result = 99;
    std::string sent = Show("MENU", " ", 0, result);
    EXPECT_EQ(sent, c.Shown);
    EXPECT_EQ(result, c.Shown.empty() ? 1 : 0);
    EXPECT_FALSE(terminal::DisplayRunning);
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
  EXPECT_TRUE(terminal::StopKeys.Empty());
  EXPECT_FALSE(terminal::DisplayRunning);
  // A directory named exactly.
  EXPECT_EQ(Show(L, " ", 0, result), "");
  EXPECT_EQ(result, 1);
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
  records::ExitInfo.User.ScreenLength = 5;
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
    terminal::ResetKeys();
    terminal::InstallLocalKeySource(&QuietKeyboard);
    ScreenSetAttr(7);
    terminal::SetRemoteAttr(7);
    LineFeedReceived(c.Keys);
    std::uint8_t result = 99;
    std::string sent = Show("PAGES", "", 1, result);
    EXPECT_EQ(Printable(sent), Printable(c.Sent));
    EXPECT_EQ(result, c.Result);
    EXPECT_FALSE(terminal::DisplayRunning);
    EXPECT_TRUE(terminal::RemoteKeys.Empty());  // the keys left over are flushed
  }
}

TEST_F(DisplayTest, LongLinesAndFormFeedsCountAsTheScreenFills) {
  records::ExitInfo.User.ScreenLength = 3;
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
  records::ExitInfo.User.ScreenLength = 5;
  WriteFile(C + "PAGES.ANS", "`A14:" + Lines(1, 9000));
  // 1500 pages of four lines lie past the first block.
  for (const std::string& keys : {"="s, std::string(1500, 'y') + "=", std::string(1500, 'y') + "n"}) {
    SCOPED_TRACE(keys.size());
    ScreenReset();
    terminal::ResetKeys();
    terminal::InstallLocalKeySource(&QuietKeyboard);
    ScreenSetAttr(7);
    terminal::SetRemoteAttr(7);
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

const terminal::LocalKeyProcs PromptKeyboard{PromptShowing, PromptAnswerRead};

TEST_F(DisplayTest, EmbeddedFileCodeStartsADisplayWithStopKeysAndPauses) {
  records::ExitInfo.User.ScreenLength = 3;
  WriteFile(C + "PAGED.ASC", Lines(1, 4));
  terminal::InstallLocalKeySource(&PromptKeyboard);
  std::string prompt = "Continue? [Yes/no/=]";
  for (int i = 0; i < 20; ++i) prompt += "\b \b";
  // The page fills again with the file's last line end: one more prompt.
  EXPECT_EQ(Printable(Sent("\x0b!PAGED|")), Printable(Lines(1, 2) + prompt + Lines(3, 4) + prompt));
  EXPECT_FALSE(terminal::DisplayRunning);
  EXPECT_TRUE(terminal::StopKeys.Empty());
}

TEST_F(DisplayTest, RandomBytesInFilesAndPromptTextsNeverCrashOrHang) {
  std::uint32_t seed = 99;
  auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return static_cast<char>((seed >> 16) & 0xFF);
  };
  // Untrusted: the noise can hold a hang-up code.
  terminal::BeginUntrustedText();
  records::ExitInfo.User.ScreenLength = 4;
  for (int round = 0; round < 12; ++round) {
    SCOPED_TRACE(round);
    std::string prompt;
    for (int i = 0; i < round * 3; ++i) prompt += next();
    session::CloseLanguage();
    InstallLanguage(Dirs.Sub("lang" + std::to_string(round)), 70, 68, static_cast<std::uint8_t>(round * 20), prompt);
    std::string text;
    for (int i = 0; i < 3000; ++i) {
      char c = next();
      if (c == '\x01') c = '\n';  // a wait for Enter
      text += c;
    }
    WriteFile(C + "NOISE.ASC", text);
    terminal::ResetKeys();
    terminal::InstallLocalKeySource(&QuietKeyboard);
    // Enter is always the first key of the prompt.
    LineFeedReceived(std::string(3000, '\r'));
    SetTerm(static_cast<Term>(round % 3));
    std::uint8_t result = 99;
    Show("NOISE", "", 1, result);
    EXPECT_TRUE(result == 0 || result == 2);
    EXPECT_FALSE(terminal::DisplayRunning);
  }
  terminal::ResetCodeFilter();
  EXPECT_EQ(Sent("ok"), "ok");
}

}  // namespace
}  // namespace codestest
