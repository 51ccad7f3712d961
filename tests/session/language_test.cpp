// Language texts: the .RAL reading rule and colour codes, the built-in
// defaults, the fallbacks of the language choice, and FormatDate.
#include <gtest/gtest.h>

#include "runtime/host/screen.h"
#include "runtime/session/exitinfo.h"
#include "runtime/session/language.h"
#include "runtime/session/startup.h"
#include "sessionfixture.h"
#include "support/testclock.h"

using namespace sessiontest;

namespace {

class LanguageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetSessionState();
    testclock::Install();
    records::SetSystemDir(CountedString(Dir.Path + "/"));
    records::SetWorkingDir(CountedString(Dir.Sub("node") + "/"));
    // The log of the last fallback goes to a file of this directory.
    records::SetConfigField(records::ConfigOffset::LogFileName, Dir / "LANG.LOG", 60);
    records::ExitInfo.User.Language = 1;
    Start = std::filesystem::current_path();
    std::filesystem::current_path(Dir.Path);
  }
  void TearDown() override {
    std::filesystem::current_path(Start);
    ResetSessionState();
    testclock::Uninstall();
  }

  void UseRal(const Bytes& ral) {
    WriteBytes(Dir / "TEST.RAL", ral);
    WriteBytes(Dir / "LANGUAGE.RA", LanguageFile({{"Testish", Dir / "TEST.RAL"}}));
    session::SelectLanguage();
  }
  // The text rows of the local screen, each trimmed of trailing blanks.
  std::string ScreenRow(int row) {
    std::string s;
    for (int c = 0; c < ScreenColumns; ++c) s += static_cast<char>(ScreenCharAt(c, row));
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
  }

  TempDir Dir;
  std::filesystem::path Start;
};

TEST_F(LanguageTest, RalTextsWithAttributesAndFFBytes) {
  UseRal(RalFile({
      {14, "Y Yes\xFF"},                        // 1: code behind the first blank
      {14, "Y Yes"},                            // 2: code in front
      {0, "\xFF\xFF"},                          // 3: empty, so the built-in text (none for 3)
      {12, "\xFF\xFF"},                         // 4: the colour code alone
      {0, "plain text"},                        // 5
      {3, "NoBlank\xFF"},                       // 6: FF without a blank: code in front
      {0, std::string("Zeros\0\0\xFF", 8)},     // 7: trailing 00 and FF go
      {0, "\xFF"},                              // 8
      {0, "last text to the end of the file"},  // 9
  }));
  ASSERT_EQ(session::LanguageTextCount(), 9);
  struct Case {
    std::uint16_t Number;
    std::string Expected;
  } cases[] = {
      {1, "Y `A14:Yes"}, {2, "`A14:Y Yes"},  {3, ""},      {4, "`A12:"},
      {5, "plain text"}, {6, "`A3:NoBlank"}, {7, "Zeros"}, {9, "last text to the end of the file"},
      {0, ""},           // no text 0, no default
      {300, ""},         // above N, no default
      {651, "Unknown"},  // above N: the built-in text
      {489, "Nobody"},
  };
  for (const Case& c : cases) EXPECT_EQ(session::LanguageText(c.Number).Str(), c.Expected) << "text " << c.Number;
}

TEST_F(LanguageTest, EmptyRalTextFallsBackToTheBuiltInText) {
  UseRal(RalFile({{0, "\xFF\xFF"}, {0, ""}}));
  EXPECT_EQ(session::LanguageText(1).Str(), "Y Yes");
  EXPECT_EQ(session::LanguageText(2).Str(), "N No");
}

TEST_F(LanguageTest, BuiltInTextsWithoutAnyFile) {
  struct Case {
    std::uint16_t Number;
    const char* Expected;
  } cases[] = {
      {1, "Y Yes"},
      {37, "Sorry, but your access to this system has been suspended by the sysop."},
      {68, "YN= Continue? [Yes/no/=]"},
      {72, ""},
      {117, "ON "},
      {169, "Name                         Line   BaudRate   Status     Location"},
      {274, "Delete ending   at line #"},
      {283, "Begin your message now. Words are wrapped automaticaly."},
      {307, "To      :"},
      {384, "Jan"},
      {395, "Dec"},
      {473, ""},
      {480, "DD-Mmm-YY"},
      {653, "Female"},
      {654, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(session::LanguageText(c.Number).Str(), c.Expected) << "text " << c.Number;
}

TEST_F(LanguageTest, BrokenRalPositionsGiveEmptyTexts) {
  // Text 2 points far past the end; text 3 starts before text 2 ends
  // (backwards); the count promises more positions than the file holds.
  Bytes ral = RalFile({{0, "one"}, {0, "two"}, {0, "three"}});
  Put16(ral, 4, 60000);
  Bytes backwards = RalFile({{0, "one"}, {0, "two"}, {0, "three"}});
  Put16(backwards, 6, 8);
  Bytes overcount = RalFile({{0, "one"}});
  Put16(overcount, 0, 5000);

  const std::string rest("one\0two\0three", 13);

  UseRal(ral);
  EXPECT_EQ(session::LanguageText(1).Str(), rest);  // runs on to the end of the file
  EXPECT_EQ(session::LanguageText(2).Str(), "");
  session::CloseLanguage();
  UseRal(backwards);
  EXPECT_EQ(session::LanguageText(2).Str(), "");
  EXPECT_EQ(session::LanguageText(3).Str(), rest);
  session::CloseLanguage();
  UseRal(overcount);
  EXPECT_EQ(session::LanguageText(1).Str(), "one");
  EXPECT_EQ(session::LanguageText(4000).Str(), "");
  EXPECT_EQ(session::LanguageText(651).Str(), "");  // a failed read is an empty text, not the default
}

TEST_F(LanguageTest, LanguageZeroIsTakenAsOne) {
  records::ExitInfo.User.Language = 0;
  UseRal(RalFile({{0, "Ja Ja"}}));
  EXPECT_EQ(unsigned{records::ExitInfo.User.Language}, 1);
  EXPECT_EQ(session::LanguageName().Str(), "Testish");
  EXPECT_EQ(session::LanguageText(1).Str(), "Ja Ja");
  EXPECT_EQ(ScreenRow(0), "");
}

TEST_F(LanguageTest, RequestedLanguageMissingTriesLanguageOne) {
  records::ExitInfo.User.Language = 3;
  UseRal(RalFile({{0, "Ja Ja"}}));
  EXPECT_EQ(ScreenRow(0), "Unable to use requested .RAL file. Trying language 1.");
  EXPECT_EQ(ScreenRow(1), "");
  EXPECT_EQ(session::LanguageText(1).Str(), "Ja Ja");
  EXPECT_GT(testclock::Ticks, 100000u);  // the one-second pause
}

TEST_F(LanguageTest, FallbackToEnglishRalInTheCurrentDirectory) {
  WriteBytes(Dir / "LANGUAGE.RA", Bytes());  // no records at all
  WriteBytes(Dir / "ENGLISH.RAL", RalFile({{0, "Yes!"}}));
  records::ExitInfo.User.Language = 2;
  session::SelectLanguage();
  EXPECT_EQ(ScreenRow(0), "Unable to use requested .RAL file. Trying language 1.");
  EXPECT_EQ(ScreenRow(1), "Unable to use language 1. Trying ENGLISH.RAL");
  EXPECT_EQ(unsigned{records::ExitInfo.User.Language}, 0);
  EXPECT_EQ(session::LanguageName().Str(), "Default");
  EXPECT_EQ(session::LanguageTextFile().Str(), "ENGLISH.RAL");
  EXPECT_EQ(session::LanguageText(1).Str(), "Yes!");
  EXPECT_FALSE(Exists(Dir / "LANG.LOG"));
}

TEST_F(LanguageTest, NoRalFileAtAllWarnsAndLogs) {
  session::SelectLanguage();
  EXPECT_EQ(ScreenRow(0), "Unable to use requested .RAL file. Trying language 1.");
  EXPECT_EQ(ScreenRow(1), "Unable to use language 1. Trying ENGLISH.RAL");
  EXPECT_EQ(ScreenRow(2), "WARNING: Unable to open any .RAL file. Some text may be suppressed!");
  EXPECT_EQ(session::LanguageTextCount(), 0);
  EXPECT_EQ(session::LanguageText(2).Str(), "N No");
  EXPECT_EQ(ReadText(Dir / "LANG.LOG"),
            "> 07-Mar 09:05:03 RA01 WARNING: Unable to open any .RAL file. Some text may be suppressed!\r\n");
}

TEST_F(LanguageTest, EmptyRalFileHasNoTexts) {
  UseRal(Bytes());
  EXPECT_EQ(session::LanguageTextCount(), 0);
  EXPECT_EQ(session::LanguageText(1).Str(), "Y Yes");
}

TEST_F(LanguageTest, FormatDate) {
  struct Case {
    const char* Date;
    std::uint8_t Format;
    const char* Expected;
  } cases[] = {
      {"12-31-95", 1, "31-12-95 "}, {"12-31-95", 2, "12-31-95 "}, {"12-31-95", 3, "95-12-31 "},
      {"12-31-95", 4, "31-Dec-95"}, {"01-05-00", 4, "05-Jan-00"}, {"12-31-95xyz", 1, "31-12-95 "},
      {"13-01-95", 1, "Invalid  "}, {"13-01-95", 2, "Invalid  "}, {"13-01-95", 3, "Invalid  "},
      {"13-01-95", 4, "Invalid  "}, {"00-10-95", 4, "Invalid  "}, {"12-32-95", 4, "Invalid  "},
      {"12-00-95", 1, "Invalid  "}, {"", 4, "Invalid  "},
      // Groups other than two plain digits are read as StrToLong reads them,
      // and what is missing of a short date stays missing.
      {" 1-05-95", 1, "05- 1-95 "}, {"+1-05-95", 4, "05-Jan-95"}, {"1-05-95", 1, "Invalid  "},
      {"12-31-9", 2, "12-31-9 "},   {"12-31", 1, "31-12- "},     {"12-31", 4, "31Dec"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(session::FormatDate(c.Date, c.Format).Str(), c.Expected) << c.Date << " format " << int(c.Format);

  records::ExitInfo.User.DateFormat = 9;
  EXPECT_EQ(session::FormatDate("12-31-95", 0).Str(), "31-Dec-95");
  records::ExitInfo.User.DateFormat = 3;
  EXPECT_EQ(session::FormatDate("12-31-95", 0).Str(), "95-12-31 ");
}

TEST_F(LanguageTest, FormatDateTakesTheLanguagesMonthNames) {
  std::vector<RalText> texts(384, RalText{0, ""});
  texts[383] = {0, "January"};  // text 384
  UseRal(RalFile(texts));
  EXPECT_EQ(session::FormatDate("01-05-95", 4).Str(), "05-January-95");
  EXPECT_EQ(session::FormatDate("02-05-95", 4).Str(), "05-Feb-95");
}

}  // namespace
