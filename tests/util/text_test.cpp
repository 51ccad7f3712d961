/*
 * Checks the text helpers, mostly from tables: numbers to and from strings, padding and trimming,
 * upper casing, a checksum, clock strings, ages and direct screen writes. Malformed numbers and
 * dates are expected to give 0 rather than an error, while writing below the last screen row ends
 * the process. The clock tests install a fixed time before each call that depends on the date or
 * time.
 */
#include "runtime/util/text.h"

#include <gtest/gtest.h>

#include <string>

#include "runtime/host/screen.h"
#include "support/testclock.h"

namespace {

std::string S(const CountedString& s) { return s.Str(); }

TEST(Numbers, IntToStrHasNoSignAndNoPadding) {
  struct Case {
    std::int32_t N;
    const char* Want;
  } cases[] = {{0, "0"}, {-5, "0"}, {-2147483647 - 1, "0"}, {7, "7"}, {1000, "1000"}, {2147483647, "2147483647"}};
  for (const Case& c : cases) EXPECT_EQ(S(util::IntToStr(c.N)), c.Want) << c.N;
}

TEST(Numbers, StrToLongReadsTrimmedDecimalOrDollarHex) {
  struct Case {
    const char* In;
    std::int32_t Want;
  } cases[] = {
      {" 42 ", 42},
      {"42", 42},
      {"\t-17\xFF", -17},
      {"+8", 8},
      {"$1F", 31},
      {"$1f", 31},
      {"$7FFFFFFF", 2147483647},
      {"$80000000", 0},
      {"4x", 0},
      {"", 0},
      {"   ", 0},
      {"-", 0},
      {"$", 0},
      {"+-1", 0},
      {"4 2", 0},
      {"$G", 0},
      {"2147483647", 2147483647},
      {"2147483648", 0},
      {"-2147483648", -2147483647 - 1},
      {"-2147483649", 0},
      {"99999999999999999999", 0},
      {"1F", 0},
      {"0x10", 0},
      // Nine digits and ten, signed and not, either side of the quick reading.
      {"999999999", 999999999},
      {"-000000007", -7},
      {"0000000042", 42},
      {"+1234567890", 1234567890},
      {"12-", 0},
  };
  // A result of 0 also means failure, so callers cannot tell it from a real zero. One stray
  // character, an inner blank or a value out of range spoils the whole string: $80000000 gives 0,
  // not the negative number with the same bits.
  for (const Case& c : cases) EXPECT_EQ(util::StrToLong(c.In), c.Want) << '"' << c.In << '"';
}

TEST(Numbers, HexByteAndHexToByte) {
  EXPECT_EQ(S(util::HexByte(0x00)), "00");
  EXPECT_EQ(S(util::HexByte(0x0A)), "0A");
  EXPECT_EQ(S(util::HexByte(0xFE)), "FE");
  struct Case {
    const char* In;
    std::uint8_t Want;
  } cases[] = {{"1f", 31}, {"1F", 31}, {"123", 0x23}, {"", 0}, {"zz", 0}, {"$ff", 0xFF}, {"a-b", 0xAB}};
  // Characters that are not hex digits are skipped and the last two digits win: 123 gives 0x23,
  // a-b gives 0xAB.
  for (const Case& c : cases) EXPECT_EQ(util::HexToByte(c.In), c.Want) << c.In;
}

TEST(Strings, PaddingAndRepeats) {
  EXPECT_EQ(S(util::PadLeft("7", 2, '0')), "07");
  EXPECT_EQ(S(util::PadLeft("123", 2, '0')), "123");
  EXPECT_EQ(S(util::PadLeftBlank("ab", 5)), "   ab");
  EXPECT_EQ(S(util::PadRight("ab", 5, '-')), "ab---");
  EXPECT_EQ(S(util::PadRightBlank("abcdef", 3)), "abcdef");
  EXPECT_EQ(S(util::PadRightBlank("", 2)), "  ");
  EXPECT_EQ(S(util::CharString('x', 0)), "");
  EXPECT_EQ(S(util::CharString('=', 4)), "====");
  EXPECT_EQ(util::PadLeft("x", 300, ' ').Length(), 255);  // never longer than a counted string
}

TEST(Strings, TrimAndBlanks) {
  for (unsigned char c = 0;; ++c) {
    bool blank = c == 0x00 || c == 0x09 || c == 0x20 || c == 0xFF;
    EXPECT_EQ(util::IsBlank(static_cast<char>(c)), blank) << int(c);
    // The loop has to be left here: an unsigned char wraps from 255 to 0, so a test for c <= 255
    // would never fail.
    if (c == 255) break;
  }
  for (std::size_t n : {0u, 1u, 2u, 254u, 255u}) {
    std::string blanks;
    for (std::size_t i = 0; i < n; ++i) blanks += " \t\xFF"[i % 3];
    EXPECT_EQ(S(util::Trim(blanks)), "") << n;
  }
  // The length 6 is given because the leading zero byte would otherwise end the literal at once.
  // The blank between a and b stays.
  EXPECT_EQ(S(util::Trim(std::string("\0 a b\t", 6))), "a b");
  EXPECT_EQ(S(util::TrimLeft("  a  ")), "a  ");
  EXPECT_EQ(S(util::TrimRight("  a  ")), "  a");
  EXPECT_EQ(util::LastChar(""), '\0');
  EXPECT_EQ(util::LastChar("ab"), 'b');
}

TEST(Strings, AddBackslash) {
  struct Case {
    const char* In;
    const char* Want;
  } cases[] = {{"C:", "C:"},
               {" C:\\BBS ", "C:\\BBS\\"},
               {"", ""},
               {"   ", ""},
               {"C:\\BBS\\", "C:\\BBS\\"},
               {"/srv/door/", "/srv/door/"},
               {"/srv/door", "/srv/door\\"}};
  // Blanks are trimmed first. A bare drive stays as it is, since a backslash would turn the
  // drive's current directory into its root. A trailing slash counts as a separator too, but what
  // gets added is a backslash.
  for (const Case& c : cases) EXPECT_EQ(S(util::AddBackslash(c.In)), c.Want) << '"' << c.In << '"';
}

TEST(Strings, UpperCaseWithCodePageAccents) {
  const std::string lower = "abcxyz\x81\x82\x84\x86\x87\x91\x94\xA4";
  const std::string upper = "ABCXYZ\x9A\x90\x8E\x8F\x80\x92\x99\xA5";
  EXPECT_EQ(S(util::UpperCase(lower)), upper);
  EXPECT_EQ(S(util::UpperCase(upper)), upper);
  // Everything without a capital in the table stays as it is.
  for (int c = 0; c < 256; ++c) {
    char ch = static_cast<char>(c);
    // The two strings pair up by position, as 0x81 with 0x9A, and this loop takes its exceptions
    // from lower, so a new pair in the function must be added to both.
    bool mapped = (c >= 'a' && c <= 'z') || lower.find(ch) != std::string::npos;
    if (!mapped) { EXPECT_EQ(util::UpCaseChar(ch), ch) << c; }
  }
  EXPECT_EQ(S(util::UpperCase("0-9 .,!\xE1\xA0\x85")), "0-9 .,!\xE1\xA0\x85");
}

TEST(Checksum, Crc32CheckValueAndSteps) {
  const char digits[] = "123456789";
  EXPECT_EQ(util::UpdateCrc32(digits, 9, 0xFFFFFFFFu), 0x340BC6D9u);
  // The function neither presets nor inverts: the caller passes 0xFFFFFFFF and flips the bits at
  // the end, which gives the standard CRC-32 check value for these nine digits.
  EXPECT_EQ(~util::UpdateCrc32(digits, 9, 0xFFFFFFFFu), 0xCBF43926u);
  EXPECT_EQ(util::UpdateCrc32(digits, 0, 0x12345678u), 0x12345678u);
  // Running over pieces gives the same value as over the whole.
  std::uint32_t crc = 0xFFFFFFFFu;
  for (int i = 0; i < 9; ++i) crc = util::UpdateCrc32(digits + i, 1, crc);
  EXPECT_EQ(crc, 0x340BC6D9u);
}

class ClockText : public ::testing::Test {
 protected:
  // Runs after a failed assertion as well, so a fixed clock does not leak into later tests.
  void TearDown() override { testclock::Uninstall(); }
};

TEST_F(ClockText, DateAndTimeStrings) {
  testclock::Install(100000, ClockTime{1995, 3, 7, 9, 5, 3, 7, 2});
  EXPECT_EQ(S(util::DateString()), "03-07-95");
  EXPECT_EQ(S(util::TimeString(false, false)), "09:05");
  EXPECT_EQ(S(util::TimeString(true, false)), "09:05:03");
  // The first flag adds seconds, the second hundredths, independently. Here the .07 right behind
  // the minutes is hundredths, not seconds.
  EXPECT_EQ(S(util::TimeString(false, true)), "09:05.07");
  EXPECT_EQ(S(util::TimeString(true, true)), "09:05:03.07");
  testclock::Install(0, ClockTime{2007, 12, 31, 23, 59, 59, 99, 1});
  EXPECT_EQ(S(util::DateString()), "12-31-07");
  EXPECT_EQ(S(util::TimeString(true, true)), "23:59:59.99");
  testclock::Install(0, ClockTime{2000, 1, 1, 0, 0, 0, 0, 6});
  EXPECT_EQ(S(util::DateString()), "01-01-00");
  EXPECT_EQ(S(util::TimeString(true, false)), "00:00:00");
}

TEST_F(ClockText, AgeAroundTheBirthday) {
  struct Case {
    ClockTime Today;
    const char* Birth;
    int Want;
  } cases[] = {
      {{1995, 3, 6, 12, 0, 0, 0, 1}, "03-07-70", 24},
      {{1995, 3, 7, 12, 0, 0, 0, 2}, "03-07-70", 25},
      {{1995, 3, 8, 12, 0, 0, 0, 3}, "03-07-70", 25},
      {{1995, 2, 28, 12, 0, 0, 0, 2}, "03-07-70", 24},
      {{1995, 4, 1, 12, 0, 0, 0, 6}, "03-07-70", 25},
      {{1995, 3, 7, 12, 0, 0, 0, 2}, "13-01-70", 0},
      {{1995, 3, 7, 12, 0, 0, 0, 2}, "00-01-70", 0},
      {{1995, 3, 7, 12, 0, 0, 0, 2}, "01-32-70", 0},
      {{1995, 3, 7, 12, 0, 0, 0, 2}, "01-00-70", 0},
      {{1995, 3, 7, 12, 0, 0, 0, 2}, "01-01-95", 0},  // same two-digit year
      {{1995, 3, 7, 12, 0, 0, 0, 2}, "01-01-96", 0},
      {{1995, 3, 7, 12, 0, 0, 0, 2}, "01-01-94", 1},
      {{2024, 6, 1, 12, 0, 0, 0, 6}, "05-01-80", 0},  // two-digit years only
      {{2024, 6, 1, 12, 0, 0, 0, 6}, "05-01-10", 14},
      {{1995, 3, 7, 12, 0, 0, 0, 2}, "", 0},
      {{1995, 3, 7, 12, 0, 0, 0, 2}, "garbage!", 0},
      {{1995, 3, 7, 12, 0, 0, 0, 2}, "03-07", 0},
      {{1995, 3, 7, 12, 0, 0, 0, 2}, "03-07--5", 0},
  };
  for (const Case& c : cases) {
    testclock::Install(0, c.Today);
    // On two-digit years, 95 - 70 = 25, less one before the birthday: 24 on 6 March. Month decides
    // before day, as 28 February shows. 24 - 80 is negative and gives 0. The year -5 must be
    // rejected, or 95 - (-5) would make an age of 100.
    EXPECT_EQ(util::AgeFromBirthDate(c.Birth), c.Want)
        << c.Birth << " on " << c.Today.Year << "-" << c.Today.Month << "-" << c.Today.Day;
  }
}

std::string Row(int row) {
  std::string s;
  for (int c = 0; c < ScreenColumns; ++c) s += static_cast<char>(ScreenCharAt(c, row));
  return s;
}

TEST(DirectScreen, WriteAtCutsAtTheRightEdgeInCurrentAttr) {
  ScreenReset();
  ScreenSetAttr(0x1E);
  ScreenGotoXY(3, 4);
  util::WriteAt(75, 0, "0123456789");
  // Columns and rows count from 0, so 80 - 75 = 5 characters fit.
  EXPECT_EQ(Row(0), std::string(75, ' ') + "01234");
  for (int c = 75; c < 80; ++c) EXPECT_EQ(ScreenAttrAt(c, 0), 0x1E);
  // A written blank looks like an untouched one, so the attribute has to show that column 74 was
  // left alone.
  EXPECT_EQ(ScreenAttrAt(74, 0), 0x07);
  EXPECT_EQ(ScreenAttrAt(0, 1), 0x07);  // nothing ran on into the next row
  // The cursor does not move.
  EXPECT_EQ(ScreenWhereX(), 3);
  EXPECT_EQ(ScreenWhereY(), 4);

  std::string longText(100, 'x');
  util::WriteAt(0, 24, longText);
  // On the last row, the 20 surplus characters would otherwise land beyond the end of the screen.
  EXPECT_EQ(Row(24), std::string(80, 'x'));
  util::WriteAt(79, 2, "ab");
  EXPECT_EQ(ScreenCharAt(79, 2), 'a');
  EXPECT_EQ(ScreenCharAt(0, 3), ' ');
  ScreenReset();
}

TEST(DirectScreen, WriteAtBelowTheLastRowIsRunTimeError255) {
  // Rows run from 0 to 24, so 25 is the first one out of range. The call runs in a child process,
  // so its exit does not end the test program.
  EXPECT_EXIT(util::WriteAt(0, 25, "x"), ::testing::ExitedWithCode(255), "");
}

TEST(Multitasker, NoneOnThisPlatform) {
  util::SetMultitasker(true, 7);
  util::DetectMultitasker();
  // Even after one was set by hand, detection must leave none present and version 0.
  EXPECT_FALSE(util::DesqviewPresent);
  EXPECT_EQ(util::DesqviewVersion, 0);
  util::ReleaseTimeSlice();
}

}  // namespace
