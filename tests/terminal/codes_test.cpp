// The code filter on the terminal layer alone, seen from the caller's side:
// macros without side effects, names and codes left open, the files the
// macros read, and which bytes pass in runs. The table of every code (with
// the caller's texts and dates) and the codes that run programs are in
// tests/session/codes_texts_test.cpp, the hang-up in
// tests/supervision/codes_watch_test.cpp.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codesfixture.h"
#include "runtime/host/exit.h"
#include "runtime/util/text.h"

namespace codestest {
namespace {

using namespace std::string_literals;

TEST_F(CodeFilterTest, MacroExpansionHasNoSideEffects) {
  records::SetNodeNumber(3);
  EXPECT_EQ(terminal::MacroExpansion(6, 'W').Str(), "John");
  EXPECT_EQ(terminal::MacroExpansion(11, 'w').Str(), "03");
  EXPECT_EQ(terminal::MacroExpansion(11, 'X').Str(), "");
  EXPECT_EQ(terminal::MacroExpansion(11, '[').Str(), "");
  EXPECT_EQ(terminal::MacroExpansion(11, '!').Str(), "");
  EXPECT_EQ(terminal::MacroExpansion(7, 'W').Str(), "");
  // Nothing was started: the bytes that follow are plain text, and the line is up.
  SetTerm(Term::Ansi);
  EXPECT_EQ(Sent("1E|x"), "1E|x");
  EXPECT_EQ(CurrentAttr, 0x07);
  EXPECT_TRUE(terminal::CarrierPresent());
}

TEST_F(CodeFilterTest, NamesWithoutTheirBarAreGivenUpAfterEightyCharacters) {
  std::string name(100, 'x');
  EXPECT_EQ(Sent("\x0b!" + name), std::string(100, 'x'));
  records::SetConfigByte(records::ConfigOffset::EmbeddedCommand, 1);
  EXPECT_EQ(Sent("\x18" + name), std::string(100, 'x'));
  // Eighty characters are still a name: the bar ends it (no such file).
  EXPECT_EQ(Sent("\x0b!" + std::string(80, 'y') + "|after"), "after");
}

// The end of a line of untrusted text ends the codes it left open: the line
// end after it arrives, and the next line is shown, not collected; the text
// stays untrusted. Each row writes one line, ends its codes, then "\r\nNEXT".
TEST_F(CodeFilterTest, EndingOpenCodesLetTheLineEndThrough) {
  records::SetConfigByte(records::ConfigOffset::EmbeddedCommand, 1);
  SetTerm(Term::Ansi);
  struct Case {
    const char* Name;
    std::string Line;
    std::string Sent;  // for the line, "\r\nNEXT" and "|" after it
  };
  const Case cases[] = {
      {"a command without its bar", "HI \x18... PWNED", "HI \r\nNEXT|"},
      {"a file name without its bar", "SEE \x0b!SECRET", "SEE \r\nNEXT|"},
      {"a colour half given", "C \x0b[1", "C \r\nNEXT|"},
      {"a language text half given", "T \x0b]01", "T \r\nNEXT|"},
      {"a Ctrl-K lead", "K \x0b", "K \r\nNEXT|"},
      {"a Ctrl-F lead", "F \x06", "F \r\nNEXT|"},
      {"an AVATAR attribute half given", "V \x16\x01", "V \r\nNEXT|"},
      // A backquote code breaks off at the line end and shows, as ever.
      {"a backquote code", "B `A1", "B `A1\r\nNEXT|"},
      {"nothing open", "plain \x0b[1E!", "plain \x1b[1;33;44m!\r\nNEXT|"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    terminal::ResetCodeFilter();
    terminal::ResetInterpreter();
    ScreenSetAttr(7);
    terminal::SetRemoteAttr(7);
    LineTakeSent();
    bool previous = terminal::BeginUntrustedText();
    terminal::Write(c.Line);
    terminal::EndOpenCodes();
    EXPECT_TRUE(terminal::UntrustedText);
    terminal::Write("\r\nNEXT|");
    terminal::EndUntrustedText(previous);
    EXPECT_EQ(Printable(LineTakeSent()), Printable(c.Sent));
    EXPECT_TRUE(terminal::CarrierPresent());
  }
}

TEST_F(CodeFilterTest, CtrlAWaitsForEnter) {
  LineFeedReceived("xy\r");
  EXPECT_EQ(Sent("a\x01"
                 "b"),
            "ab");
  EXPECT_TRUE(terminal::RemoteKeys.Empty());
}

TEST_F(CodeFilterTest, MacroFilesGiveTheirNumbersAndZeroWhenMissing) {
  TempDir dir;
  std::string msgbase = dir.Sub("msgbase");
  SetConfigString(records::ConfigOffset::MsgBaseDir, msgbase.substr(0, msgbase.size() - 1));
  EXPECT_EQ(Sent("\x0b"
                 "C/\x0b"
                 "D/\x0b"
                 "E/\x0bH"),
            "0/0/0/0");

  // Lowest 5, highest 120, total 100; three user records and a bit.
  WriteFile(msgbase + "MSGINFO.BBS", "\x05\x00\x78\x00\x64\x00"s);
  WriteFile(msgbase + "USERS.BBS", std::string(3 * 1016 + 10, '\0'));
  EXPECT_EQ(Sent("\x0b"
                 "C/\x0b"
                 "D/\x0b"
                 "E/\x0bH"),
            "100/5/120/3");
}

TEST_F(CodeFilterTest, ShortMessageInfoIsARunTimeError) {
  TempDir dir;
  std::string msgbase = dir.Sub("msgbase");
  SetConfigString(records::ConfigOffset::MsgBaseDir, msgbase);
  WriteFile(msgbase + "MSGINFO.BBS", "\x05\x00"s);
  EXPECT_EXIT(terminal::Write("\x0b"
                              "C"),
              ::testing::ExitedWithCode(100), "");
}

std::string GroupRecord(const std::string& name) {
  std::string r(153, '\0');
  r[2] = static_cast<char>(name.size());
  r.replace(3, name.size(), name);
  return r;
}

TEST_F(CodeFilterTest, GroupNamesComeFromTheWorkingDirectoryThenTheSystem) {
  TempDir dir;
  records::SetWorkingDir(dir.Sub("node").c_str());
  records::SetSystemDir(dir.Sub("system").c_str());
  WriteFile(dir.Path + "/node/FGROUPS.RA", GroupRecord("Files one") + GroupRecord("Files two"));
  WriteFile(dir.Path + "/system/MGROUPS.RA", GroupRecord("Mail one"));
  WriteFile(dir.Path + "/system/FGROUPS.RA", GroupRecord("Wrong one") + GroupRecord("Wrong two"));

  struct {
    std::uint16_t FileGroup, MsgGroup;
    const char* Sent;
  } cases[] = {
      {2, 1, "[Files two][Mail one]2/1"},
      {1, 2, "[Files one][]1/2"},  // past the end
      {0, 0, "[][]0/0"},           // no group
  };
  for (const auto& c : cases) {
    records::ExitInfo.User.LastFileGroup = c.FileGroup;
    records::ExitInfo.User.LastMsgGroup = c.MsgGroup;
    EXPECT_EQ(Sent("[\x06#][\x06)]\x06*/\x06+"), c.Sent);
  }
}

// The output device hands text that the filter passes on in runs: a byte is
// in a run only when the filter would return it unchanged and do nothing,
// with the codes on or off, and no byte is while a code is being collected.
TEST_F(CodeFilterTest, APassRunIsWhatTheFilterPassesUnchanged) {
  SetTerm(Term::Ansi);
  for (int setting = 0; setting < 4; ++setting) {
    terminal::SetEmbeddedCodes((setting & 1) != 0);
    terminal::SetMacroCodes((setting & 2) != 0);
    for (int b = 0; b < 256; ++b) {
      // These wait for keys or a second; the run must end at them all the same.
      if (b == 1 || b == 23) {
        std::uint8_t byte = static_cast<std::uint8_t>(b);
        EXPECT_EQ(terminal::CodeFilterRunEnds()[byte] != 0, terminal::MacroCodes) << b;
        continue;
      }
      SCOPED_TRACE(testing::Message() << "byte " << b << ", setting " << setting);
      terminal::ResetCodeFilter();
      std::uint8_t byte = static_cast<std::uint8_t>(b);
      bool passes = terminal::CodeFilterRunEnds() && terminal::CodeFilterRunEnds()[byte] == 0;
      LineTakeSent();
      bool insert = false;
      CountedString out = terminal::CodeFilter(byte, insert);
      bool unchanged =
          out == std::string_view(reinterpret_cast<const char*>(&byte), 1) && !insert && LineTakeSent().empty();
      // Nothing left pending: a letter after it comes back as itself.
      unchanged = unchanged && terminal::CodeFilter('x', insert) == "x" && !insert;
      EXPECT_EQ(passes, unchanged);
    }
  }
  terminal::SetEmbeddedCodes(true);
  terminal::SetMacroCodes(true);
  ASSERT_NE(terminal::CodeFilterRunEnds(), nullptr);
  for (int b : {int{'a'}, 0x1b, 0xff, int{'`'}}) EXPECT_EQ(terminal::CodeFilterRunEnds()[b] != 0, b == '`') << b;
  for (const char* lead : {"`", "\x0b", "\x06", "\x0b[", "\x0b]", "\x0b!"}) {
    SCOPED_TRACE(Printable(lead));
    terminal::ResetCodeFilter();
    bool insert = false;
    for (const char* p = lead; *p; ++p) terminal::CodeFilter(static_cast<std::uint8_t>(*p), insert);
    EXPECT_EQ(terminal::CodeFilterRunEnds(), nullptr);
  }
  terminal::ResetCodeFilter();
}

}  // namespace
}  // namespace codestest
