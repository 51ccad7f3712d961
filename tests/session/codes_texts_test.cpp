// The code filter with the session layer beneath the caller's side: the
// language's texts and dates that codes insert, and the programs that a
// command code runs (and that untrusted text never runs).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "runtime/session/exitinfo.h"
#include "runtime/session/startup.h"
#include "session/languagefixture.h"

namespace codestest {
namespace {

void NoSetup() {}

void Node3() { records::SetNodeNumber(3); }

void DateFormat4() { records::ExitInfo.User.DateFormat = 4; }

void CodesOff() { terminal::SetEmbeddedCodes(false); }

void MacrosOff() { terminal::SetMacroCodes(false); }

void ForwardSet() { records::ExitInfo.User.ForwardTo.Set("Sysop"); }

// A damaged record whose upload counts are -1.
void UploadsMinusOne() {
  records::ExitInfo.User.Uploads = -1;
  records::ExitInfo.User.UploadK = -1;
  records::ExitInfo.User.DownloadK = 300;
}

struct FilterCase {
  const char* Name;
  std::string Input;
  Term Terminal;
  std::string Sent;
  std::uint8_t Attr;
  int Column, Row;
  void (*Setup)() = NoSetup;
};

const FilterCase FilterCases[] = {
    // Colours.
    {"F14 on a plain terminal changes the local colour only", "`F14:", Term::Plain, "", 0x0E, 1, 1},
    {"F14 on ANSI", "`F14:", Term::Ansi, "\x1b[1;33m", 0x0E, 1, 1},
    {"F14 on AVATAR", "`F14:", Term::Avatar, "\x16\x01\x0e", 0x0E, 1, 1},
    {"letters in lower case", "`f14:", Term::Ansi, "\x1b[1;33m", 0x0E, 1, 1},
    {"A30 leaves a plain caller's colours alone", "`A30:", Term::Plain, "", 0x07, 1, 1},
    {"A30 on ANSI", "`A30:", Term::Ansi, "\x1b[1;33;44m", 0x1E, 1, 1},
    {"A30 on AVATAR", "`A30:", Term::Avatar, "\x16\x01\x1e", 0x1E, 1, 1},
    {"A takes the low eight bits", "`A286:", Term::Ansi, "\x1b[1;33;44m", 0x1E, 1, 1},
    {"B4", "`B4:", Term::Ansi, "\x1b[41m", 0x47, 1, 1},
    {"H then L", "`H:`L:", Term::Ansi, "\x1b[1m\x1b[0m", 0x07, 1, 1},
    {"arguments to H are ignored", "`H99:", Term::Ansi, "\x1b[1m", 0x0F, 1, 1},
    // Cursor.
    {"G+0,+1 goes one row down", "abc`G+0,+1:", Term::Ansi, "abc\x1b[1B", 0x07, 4, 2},
    {"G+0,+1 on a plain terminal", "abc`G+0,+1:", Term::Plain, "abc\r\n   ", 0x07, 4, 2},
    {"X-99 goes to column 1", "abc`X-99:", Term::Ansi, "abc\x1b[H", 0x07, 1, 1},
    {"G absolute", "`G5,3:", Term::Ansi, "\x1b[3;5H", 0x07, 5, 3},
    {"G0,0 becomes 1,1", "ab`G0,0:", Term::Ansi, "ab\x1b[H", 0x07, 1, 1},
    {"Y and X relative", "`Y+2:`X+3:", Term::Ansi, "\x1b[3H\x1b[3C", 0x07, 4, 3},
    {"a ten-character code is a code", "`G+80,+24:", Term::Ansi, "\x1b[23;80H", 0x07, 80, 23},
    {"G without a comma does nothing", "ab`G5:cd", Term::Ansi, "abcd", 0x07, 5, 1},
    // Repeat, clear to end of line, centring.
    {"D196,40 is one AVATAR repeat", "`D196,40:", Term::Avatar, "\x19\xc4\x28", 0x07, 41, 1},
    {"D196,40 on ANSI", "`D196,40:", Term::Ansi, std::string(40, '\xc4'), 0x07, 41, 1},
    {"D with count 2 on AVATAR", "`D65,2:", Term::Avatar, "AA", 0x07, 3, 1},
    {"D without a comma does nothing", "`D65:x", Term::Ansi, "x", 0x07, 2, 1},
    {"E", "ab`E:", Term::Ansi, "ab\x1b[K", 0x07, 3, 1},
    {"C centres counting macro expansions", "`C:Hi \x06W", Term::Ansi, "\x1b[37CHi John", 0x07, 45, 1},
    // Codes that are no codes.
    {"two backquotes show one", "a``b", Term::Ansi, "a`b", 0x07, 4, 1},
    {"backquote Q shows both", "`Q", Term::Ansi, "`Q", 0x07, 3, 1},
    {"backquote A7 line end shows unchanged", "`A7\r\n", Term::Plain, "`A7\r\n", 0x07, 1, 2},
    {"backquote colon", "`:", Term::Ansi, "`:", 0x07, 3, 1},
    {"a letter among the arguments", "`AB:", Term::Ansi, "`AB:", 0x07, 5, 1},
    {"a code past ten characters shows whole", "`G+0001,+0001:x", Term::Ansi, "`G+0001,+0001:x", 0x07, 16, 1},
    {"codes switched off show as text", "`F14:", Term::Ansi, "`F14:", 0x07, 6, 1, CodesOff},
    // Ctrl-F.
    {"Ctrl-F W is the first name", "\x06W", Term::Plain, "John", 0x07, 5, 1},
    {"Ctrl-F in lower case", "\x06w!", Term::Plain, "John!", 0x07, 6, 1},
    {"Ctrl-F A",
     "\x06"
     "A",
     Term::Plain, "John Q Public", 0x07, 14, 1},
    {"Ctrl-F C",
     "\x06"
     "C",
     Term::Plain, "Unknown", 0x07, 8, 1},
    {"Ctrl-F X yes, Y no", "\x06X|\x06Y", Term::Plain, "ON |OFF", 0x07, 8, 1},
    {"Ctrl-F 8 AVATAR bit",
     "\x06"
     "8",
     Term::Plain, "ON ", 0x07, 4, 1},
    {"Ctrl-F 5 birth date in format 1",
     "\x06"
     "5",
     Term::Plain, "31-01-95 ", 0x07, 10, 1},
    {"Ctrl-F 5 in format 4",
     "\x06"
     "5",
     Term::Plain, "31-Jan-95", 0x07, 10, 1, DateFormat4},
    {"Ctrl-F 4 month 13 is invalid",
     "\x06"
     "4",
     Term::Plain, "Invalid  ", 0x07, 10, 1},
    {"Ctrl-F < names the date format", "\x06<", Term::Plain, "DD-MM-YY", 0x07, 9, 1},
    {"Ctrl-F = and > without forwarding", "\x06=\x06>", Term::Plain, "OFFNobody", 0x07, 10, 1},
    {"Ctrl-F = and > with forwarding", "\x06=\x06>", Term::Plain, "ON Sysop", 0x07, 9, 1, ForwardSet},
    {"Ctrl-F ' sex", "\x06'", Term::Plain, "Female", 0x07, 7, 1},
    {"Ctrl-F ? ratio", "\x06?", Term::Plain, "2", 0x07, 2, 1},
    {"Ctrl-F ? and @ with uploads of -1 show 0", "\x06?/\x06@", Term::Plain, "0/0", 0x07, 4, 1, UploadsMinusOne},
    {"Ctrl-F L negative credit shows 0", "\x06L", Term::Plain, "0", 0x07, 2, 1},
    {"Ctrl-F H flags", "\x06H", Term::Plain, "X-X-----", 0x07, 9, 1},
    {"Ctrl-F ! protocol", "\x06!", Term::Plain, "Z", 0x07, 2, 1},
    {"Ctrl-F 3 handle",
     "\x06"
     "3",
     Term::Plain, "Jack", 0x07, 5, 1},
    {"Ctrl-F unknown gives nothing", "\x06~x", Term::Plain, "x", 0x07, 2, 1},
    {"macros switched off pass", "\x06W", Term::Plain, "\x06W", 0x07, 3, 1, MacrosOff},
    // Ctrl-K.
    {"Ctrl-K W on node 3", "\x0bW", Term::Plain, "03", 0x07, 3, 1, Node3},
    {"Ctrl-K G and S", "\x0bG \x0bS", Term::Plain, "Tuesday Tue", 0x07, 12, 1},
    {"Ctrl-K I time", "\x0bI", Term::Plain, "09:05", 0x07, 6, 1},
    {"Ctrl-K J date", "\x0bJ", Term::Plain, "07-03-95 ", 0x07, 10, 1},
    {"Ctrl-K N and P", "\x0bN\x0bP", Term::Plain, "0000", 0x07, 5, 1},
    {"Ctrl-K O and R", "\x0bO/\x0bR", Term::Plain, "1000/2400", 0x07, 10, 1},
    {"Ctrl-K [ 1 E on ANSI", "\x0b[1E", Term::Ansi, "\x1b[1;33;44m", 0x1E, 1, 1},
    {"Ctrl-K [ in lower case", "\x0b[1e", Term::Avatar, "\x16\x01\x1e", 0x1E, 1, 1},
    {"Ctrl-K [ on a plain terminal", "\x0b[1Ex", Term::Plain, "x", 0x1E, 2, 1},
    {"Ctrl-K ] inserts a language text", "\x0b]118!", Term::Plain, "OFF!", 0x07, 5, 1},
    {"Ctrl-K backslash clears to the end", "ab\x0b\\", Term::Ansi, "ab\x1b[K", 0x07, 3, 1},
    {"Ctrl-K unknown gives nothing", "\x0b~x", Term::Plain, "x", 0x07, 2, 1},
    // Single control characters.
    {"BEL goes to the caller",
     "a\x07"
     "b",
     Term::Plain,
     "a\x07"
     "b",
     0x07, 3, 1},
    {"Ctrl-Z is dropped",
     "a\x1a"
     "b",
     Term::Plain, "ab", 0x07, 3, 1},
    {"Ctrl-X without the option is dropped", "\x18x|", Term::Plain, "x|", 0x07, 3, 1},
    {"other control bytes pass", "a\x02\x1b", Term::Plain, "a\x02\x1b", 0x07, 3, 1},
};

void ExpectCase(const FilterCase& c, const std::string& sent) {
  EXPECT_EQ(Printable(sent), Printable(c.Sent));
  EXPECT_EQ(CurrentAttr, c.Attr);
  EXPECT_EQ(ScreenWhereX(), c.Column);
  EXPECT_EQ(ScreenWhereY(), c.Row);
}

// A case from a blank screen in light grey, nothing collected, with the
// caller's terminal and the record as the case sets them up.
void StartCase(const FilterCase& c) {
  ScreenReset();
  terminal::ResetInterpreter();
  terminal::ResetCodeFilter();
  ScreenSetAttr(7);
  terminal::SetRemoteAttr(7);
  testsupport::SetTerminal(c.Terminal);
  c.Setup();
}

// What the cases' set-ups change, back as the fixture has it.
void RestoreRecord() {
  records::SetNodeNumber(1);
  records::ExitInfo.User.DateFormat = 1;
  records::ExitInfo.User.ForwardTo.Set("");
  records::ExitInfo.User.Uploads = 4;
  records::ExitInfo.User.UploadK = 0;
  records::ExitInfo.User.DownloadK = 0;
  terminal::SetEmbeddedCodes(true);
  terminal::SetMacroCodes(true);
}

TEST_F(CodeFilterTest, EachCaseSendsExactlyTheseBytes) {
  for (const FilterCase& c : FilterCases) {
    SCOPED_TRACE(c.Name);
    StartCase(c);
    ExpectCase(c, Sent(c.Input));
    RestoreRecord();
  }
}

// Display files reach the filter in 128-byte pieces and language texts in
// writes of their own: a code cut anywhere must act as one.
TEST_F(CodeFilterTest, CodesSplitAcrossWritesActAsOne) {
  for (const FilterCase& c : FilterCases) {
    // Centring looks at the start of one write only.
    if (c.Input.rfind("`C:", 0) == 0) continue;
    for (std::size_t cut = 1; cut <= c.Input.size(); ++cut) {
      SCOPED_TRACE(std::string(c.Name) + ", cut at " + std::to_string(cut));
      StartCase(c);
      LineTakeSent();
      if (cut == c.Input.size()) {
        for (char ch : c.Input) terminal::Write(std::string(1, ch));
      } else {
        terminal::Write(c.Input.substr(0, cut));
        terminal::Write(c.Input.substr(cut));
      }
      ExpectCase(c, LineTakeSent());
      RestoreRecord();
    }
  }
}

TEST_F(CodeFilterTest, LanguageTextsAreInsertedWithTheirColour) {
  SetTerm(Term::Ansi);
  EXPECT_EQ(Sent("<\x0b]068>"), "<YN= Continue? [Yes/no/=]>");
  // Digits that are not a number insert text 0, which is empty.
  EXPECT_EQ(Sent("\x0b]abcZ"), "Z");
  // A language file's text comes with its colour code in front: the code
  // colours the text instead of showing.
  TempDir dir;
  InstallLanguage(dir.Sub("lang"), 120, 100, 14, "Hello");
  EXPECT_EQ(Printable(Sent("<\x0b]100>")), Printable("<\x1b[1;33mHello>"));
  EXPECT_EQ(CurrentAttr, 0x0E);
}

TEST_F(CodeFilterTest, UntrustedTextNeverRunsShowsOrHangsUp) {
  TempDir dir;
  std::string file = dir.Sub("d") + "SHOWN.TXT";
  WriteFile(file, "SHOWN");
  records::SetConfigByte(records::ConfigOffset::EmbeddedCommand, 1);
  SetTerm(Term::Ansi);
  bool trusted = terminal::BeginUntrustedText();
  std::string marker = dir.Path + "/ran";
  EXPECT_EQ(Sent("a\x0b!" + file + "|b\x18touch " + marker + "|c\x0bXd`F14:"), "abcd\x1b[1;33m");
  EXPECT_TRUE(terminal::CarrierPresent());
  EXPECT_FALSE(std::filesystem::exists(marker));
  terminal::EndUntrustedText(trusted);
  // The same file code from trusted text shows the file.
  EXPECT_EQ(Sent("\x0b!" + file + "|"), "SHOWN");
}

// A code still open when an untrusted text ends is dropped there: the trusted
// text after it, with its bar or its X, is only text. Each row writes the
// untrusted text, then the trusted one; the command would leave a mark.
TEST_F(CodeFilterTest, CodesOpenAtTheEndOfUntrustedTextAreDropped) {
  TempDir dir;
  std::string file = dir.Sub("d") + "SHOWN.TXT";
  WriteFile(file, "SHOWN");
  std::string marker = dir.Path + "/ran";
  std::string command = "touch " + marker;
  records::SetConfigByte(records::ConfigOffset::EmbeddedCommand, 1);
  // A command that does run hands the session over on disk and comes back.
  WriteFile(dir.Path + "/EXITINFO.BBS",
            std::string(reinterpret_cast<const char*>(&records::ExitInfo), records::ExitInfoSize));
  session::SetExitInfoPath((dir.Path + "/EXITINFO.BBS").c_str());
  session::LoadExitInfo();
  session::SetStartupDir(dir.Path.c_str());
  SetTerm(Term::Ansi);
  struct Case {
    const char* Name;
    std::string Before;  // trusted, before the untrusted text
    std::string Untrusted;
    std::string After;  // trusted
    std::string Sent;
  };
  const Case cases[] = {
      {"a command", "", "Town\x18" + command + " ", "a|b", "Towna|b"},
      {"a file", "", "\x0b!" + file, "|x", "|x"},
      {"the hang-up lead", "", "bye\x0b", "X", "byeX"},
      {"a colour", "", "\x0b[1", "E!", "E!"},
      {"a language text", "", "\x0b]06", "8!", "8!"},
      {"a record macro", "", "\x06", "A!", "A!"},
      // A pattern repeat that the trusted text would complete plays nothing back.
      {"an AVATAR pattern", "", "\x16\x19" + std::string(1, static_cast<char>(command.size() + 2)) + "\x18" + command,
       "|A", "|A"},
      // A trusted command that the untrusted text fed is no longer the door's.
      {"a trusted command fed by untrusted text", "\x18touch", " " + marker, "|z", "|z"},
      // Nothing open: the trusted text after it works as ever.
      {"nothing open", "", "plain", "\x0b[1E!", "plain\x1b[1;33;44m!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    terminal::ResetCodeFilter();
    terminal::ResetInterpreter();
    ScreenSetAttr(7);
    terminal::SetRemoteAttr(7);
    LineTakeSent();
    terminal::Write(c.Before);
    bool previous = terminal::BeginUntrustedText();
    EXPECT_FALSE(previous);
    terminal::Write(c.Untrusted);
    terminal::EndUntrustedText(previous);
    EXPECT_FALSE(terminal::UntrustedText);
    terminal::Write(c.After);
    EXPECT_EQ(Printable(LineTakeSent()), Printable(c.Sent));
    EXPECT_TRUE(terminal::CarrierPresent());
    EXPECT_FALSE(std::filesystem::exists(marker));
  }
  // Sections nest: only the end of the outermost one drops the open code.
  bool outer = terminal::BeginUntrustedText();
  terminal::Write("\x0b");
  terminal::EndUntrustedText(terminal::BeginUntrustedText());
  EXPECT_TRUE(terminal::UntrustedText);
  EXPECT_EQ(Sent("W"), "01");
  terminal::EndUntrustedText(outer);
  // A record text that a macro inserts is shown as it is, never read for codes,
  // even where the door's own text asks for it.
  records::ExitInfo.User.Name.Set("\x18" + command);
  EXPECT_EQ(Printable(Sent("\x06"
                           "A|")),
            Printable("\x18" + command + "|"));
  EXPECT_FALSE(std::filesystem::exists(marker));
  // The same command from trusted text runs: the fixture can tell.
  EXPECT_EQ(Sent("\x18" + command + "|"), "");
  EXPECT_TRUE(std::filesystem::exists(marker));
  session::ResetExitInfoFile();
  session::SetStartupDir(CountedString());
}

TEST_F(CodeFilterTest, RandomBytesNeverCrashOrHang) {
  // Everything that starts a code, plus noise; pauses and commands are left
  // out (they wait for keys and run programs).
  const std::string alphabet = "`:+,-0123456789AaBbCcDdEeFfGgHhLlSsXxYyQ|!][\\\x06\x0b\x0c\x1a\x19\x16\r\n\xc4 ";
  std::uint32_t seed = 12345;
  auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) & 0x7FFF;
  };
  // Untrusted: no hang-up, no file shows, no commands in the noise.
  terminal::BeginUntrustedText();
  for (int round = 0; round < 40; ++round) {
    SetTerm(static_cast<Term>(round % 3));
    std::string text;
    for (int i = 0; i < 300; ++i) { text += alphabet[next() % alphabet.size()]; }
    terminal::Write(text);
    LineTakeSent();
  }
  terminal::ResetCodeFilter();
  EXPECT_EQ(Sent("ok"), "ok");
}

}  // namespace
}  // namespace codestest
