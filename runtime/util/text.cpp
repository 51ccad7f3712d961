#include "runtime/util/text.h"

#include <array>

#include "runtime/host/clock.h"
#include "runtime/host/exit.h"
#include "runtime/host/screen.h"

namespace util {

constexpr std::uint16_t KestraModule = 0x0010;

namespace {

struct TextState {
  bool DesqviewPresent = false;
  std::uint16_t DesqviewVersion = 0;
};
TextState Text;

}  // namespace

const bool& DesqviewPresent = Text.DesqviewPresent;
const std::uint16_t& DesqviewVersion = Text.DesqviewVersion;

namespace {

constexpr char HexDigits[] = "0123456789ABCDEF";

// Code page 437 upper-casing: ASCII letters plus the accented letters that
// have a capital form in the code page.
constexpr std::array<std::uint8_t, 256> MakeUpCaseTable() {
  std::array<std::uint8_t, 256> t{};
  // Each byte first maps to itself, so characters without a capital pass through unchanged.
  for (int i = 0; i < 256; ++i) t[i] = static_cast<std::uint8_t>(i);
  for (int c = 'a'; c <= 'z'; ++c) t[c] = static_cast<std::uint8_t>(c - 'a' + 'A');
  constexpr std::uint8_t Accents[][2] = {{0x81, 0x9A}, {0x82, 0x90}, {0x84, 0x8E}, {0x86, 0x8F},
                                         {0x87, 0x80}, {0x91, 0x92}, {0x94, 0x99}, {0xA4, 0xA5}};
  for (const auto& pair : Accents) t[pair[0]] = pair[1];
  return t;
}
constexpr std::array<std::uint8_t, 256> UpCaseTable = MakeUpCaseTable();

constexpr std::array<std::uint32_t, 256> MakeCrcTable() {
  std::array<std::uint32_t, 256> t{};
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t c = i;
    // Eight shift steps, lowest bit first, are worked out ahead for each byte value, so
    // UpdateCrc32 needs one lookup per byte.
    for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
    t[i] = c;
  }
  return t;
}
constexpr std::array<std::uint32_t, 256> CrcTable = MakeCrcTable();

// Two digits with a leading zero; values outside 0..99 keep their last two digits.
void AppendTwoDigits(CountedString& s, int v) {
  // Negatives become 00 before the remainder is taken, because % keeps the sign and would give
  // characters below '0'. A value of 123 gives "23".
  if (v < 0) v = 0;
  v %= 100;
  s.Append(static_cast<char>('0' + v / 10));
  s.Append(static_cast<char>('0' + v % 10));
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

CountedString IntToStr(std::int32_t n) {
  // The digits from the last one back; no digit (zero or below) gives "0".
  char digits[10];
  std::size_t first = sizeof digits;
  while (n > 0) {
    digits[--first] = static_cast<char>('0' + n % 10);
    n /= 10;
  }
  if (first == sizeof digits) digits[--first] = '0';
  return CountedString(std::string_view(digits + first, sizeof digits - first));
}

CountedString CharString(char ch, std::size_t count) {
  CountedString s;
  if (count > CountedString::MaxLength) count = CountedString::MaxLength;
  for (std::size_t i = 0; i < count; ++i) s.Append(ch);
  return s;
}

CountedString PadLeft(std::string_view s, std::size_t width, char ch) {
  // Text already wide enough is not cut to width. This test also keeps the unsigned subtraction
  // below from wrapping; "42" at width 5 gets three pad characters.
  if (s.size() >= width) return CountedString(s);
  CountedString out = CharString(ch, width - s.size());
  out.Append(s);
  return out;
}

CountedString PadLeftBlank(std::string_view s, std::size_t width) { return PadLeft(s, width, ' '); }

CountedString PadRight(std::string_view s, std::size_t width, char ch) {
  // Longer text keeps its length here too. The MaxLength test ends the loop when width is more
  // than a counted string can hold.
  CountedString out(s);
  while (out.Length() < width && out.Length() < CountedString::MaxLength) out.Append(ch);
  return out;
}

CountedString PadRightBlank(std::string_view s, std::size_t width) { return PadRight(s, width, ' '); }

void WriteAt(int column, int row, std::string_view s) {
  // The row is checked first, so a row above 24 is an error even when the column is off screen. A
  // negative row or column draws nothing at all, not even the part that would reach the screen.
  if (row > 24) RUN_ERROR(255);
  if (row < 0 || column < 0 || column >= ScreenColumns) return;
  if (s.size() > static_cast<std::size_t>(ScreenColumns)) s = s.substr(0, ScreenColumns);
  std::size_t room = static_cast<std::size_t>(ScreenColumns - column);
  if (s.size() > room) s = s.substr(0, room);
  for (std::size_t i = 0; i < s.size(); ++i)
    ScreenPutCell(column + static_cast<int>(i), row, static_cast<std::uint8_t>(s[i]), CurrentAttr);
}

CountedString DateString() {
  // One clock reading supplies all the fields, so they cannot come from two sides of midnight.
  ClockTime now = ClockNow();
  CountedString s;
  AppendTwoDigits(s, now.Month);
  s.Append('-');
  AppendTwoDigits(s, now.Day);
  s.Append('-');
  AppendTwoDigits(s, now.Year % 100);
  return s;
}

CountedString TimeString(bool withSeconds, bool withHundredths) {
  ClockTime now = ClockNow();
  CountedString s;
  AppendTwoDigits(s, now.Hour);
  s.Append(':');
  AppendTwoDigits(s, now.Minute);
  if (withSeconds) {
    s.Append(':');
    AppendTwoDigits(s, now.Second);
  }
  if (withHundredths) {
    s.Append('.');
    AppendTwoDigits(s, now.Hundredths);
  }
  return s;
}

char LastChar(std::string_view s) { return s.empty() ? '\0' : s.back(); }

bool IsBlank(char ch) {
  // The cast matters where char is signed: 0xFF would otherwise compare as -1 and never match.
  auto b = static_cast<std::uint8_t>(ch);
  return b == 0x00 || b == 0x09 || b == 0x20 || b == 0xFF;
}

namespace {

// The result points into the caller's text and is valid only as long as that text is.
std::string_view BlanksOffLeft(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size() && IsBlank(s[i])) ++i;
  return s.substr(i);
}

std::string_view BlanksOffRight(std::string_view s) {
  std::size_t n = s.size();
  while (n > 0 && IsBlank(s[n - 1])) --n;
  return s.substr(0, n);
}

}  // namespace

CountedString TrimLeft(std::string_view s) { return CountedString(BlanksOffLeft(s)); }

CountedString TrimRight(std::string_view s) { return CountedString(BlanksOffRight(s)); }

// The right side goes first, so trailing blanks are gone before the text is stored in a counted
// string of limited length.
CountedString Trim(std::string_view s) { return TrimLeft(TrimRight(s)); }

// Door directories on this platform end in "/", which counts as a separator too.
CountedString AddBackslash(std::string_view path) {
  CountedString s = Trim(path);
  char last = LastChar(s);
  // An ending ':' is left alone because "C:" and "C:\" name different directories on DOS. A plain
  // "DOORS" becomes "DOORS\".
  if (s.Empty() || last == ':' || last == '\\' || last == '/') return s;
  s.Append('\\');
  return s;
}

char UpCaseChar(char ch) { return static_cast<char>(UpCaseTable[static_cast<std::uint8_t>(ch)]); }

CountedString UpperCase(std::string_view s) {
  CountedString out(s);
  for (std::size_t i = 0; i < out.Length(); ++i) out.At(i) = UpCaseChar(out.At(i));
  return out;
}

std::int32_t StrToLong(std::string_view s) {
  // Up to nine plain decimal digits, signed or not, as nearly every number
  // read here is: the value at once, as the general reading below gives it.
  const std::size_t from = !s.empty() && (s[0] == '+' || s[0] == '-') ? 1 : 0;
  if (s.size() > from && s.size() - from <= 9) {
    std::int32_t value = 0;
    std::size_t i = from;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) value = value * 10 + (s[i] - '0');
    if (i == s.size()) return s[0] == '-' ? -value : value;
  }
  // What Trim keeps (a counted string's length of what is left of the
  // trailing blanks, then no leading ones), without the copies.
  std::string_view v = BlanksOffLeft(BlanksOffRight(s).substr(0, CountedString::MaxLength));
  if (v.empty()) return 0;
  std::size_t i = 0;
  bool negative = false;
  int base = 10;
  if (v[0] == '$') {
    base = 16;
    i = 1;
  } else if (v[0] == '+' || v[0] == '-') {
    negative = v[0] == '-';
    i = 1;
  }
  if (i >= v.size()) return 0;
  // Accumulated as a magnitude; the signed 32-bit range allows one more below zero.
  std::int64_t value = 0;
  const std::int64_t limit = negative ? 2147483648LL : 2147483647LL;
  for (; i < v.size(); ++i) {
    int d = HexValue(v[i]);
    if (d < 0 || d >= base) return 0;
    value = value * base + d;
    if (value > limit) return 0;
  }
  return static_cast<std::int32_t>(negative ? -value : value);
}

CountedString HexByte(std::uint8_t b) {
  CountedString s;
  s.Append(HexDigits[b >> 4]);
  s.Append(HexDigits[b & 0x0F]);
  return s;
}

// Characters that are not hex digits are skipped, and older digits are shifted out of the byte, so
// the last two count: "1A2" goes 0x01, 0x1A, 0xA2.
std::uint8_t HexToByte(std::string_view s) {
  std::uint8_t value = 0;
  for (char c : s) {
    int d = HexValue(UpCaseChar(c));
    if (d < 0) continue;
    value = static_cast<std::uint8_t>((value << 4) | d);
  }
  return value;
}

std::uint8_t AgeFromBirthDate(std::string_view date) {
  // A date cut off before its year is no date (an empty year would read as 00).
  if (date.size() < 7) return 0;
  // Fields sit at fixed places, as in MM-DD-YY; the separators themselves are not checked.
  auto part = [&](std::size_t pos) { return StrToLong(date.substr(pos, 2)); };
  std::int32_t mm = part(0), dd = part(3), yy = part(6);
  ClockTime now = ClockNow();
  int cy = now.Year % 100;
  // Unreadable months and days come back from StrToLong as 0 and are refused here. Requiring cy
  // above yy also keeps the age within 0 to 99, which fits the returned byte.
  if (yy < 0 || yy > 99 || mm < 1 || mm > 12 || dd < 1 || dd > 31 || cy <= yy) return 0;
  // Counts the birthday as still to come, then adds the year back once it is reached. For
  // 05-20-80, 05-19-95 gives 95 - 80 - 1 = 14, and the next day gives 15.
  int age = cy - yy - 1;
  if (now.Month > mm || (now.Month == mm && now.Day >= dd)) ++age;
  return static_cast<std::uint8_t>(age);
}

// Neither the start value nor the result is inverted here, so a long block can be fed in pieces by
// passing each result to the next call. A count of zero returns crc unchanged.
std::uint32_t UpdateCrc32(const void* bytes, std::size_t count, std::uint32_t crc) {
  const auto* p = static_cast<const std::uint8_t*>(bytes);
  for (std::size_t i = 0; i < count; ++i) crc = (crc >> 8) ^ CrcTable[(crc ^ p[i]) & 0xFF];
  return crc;
}

// The local screen is the screen module's memory and there is no multitasker to ask.
void DetectMultitasker() { SetMultitasker(false, 0); }

void SetMultitasker(bool present, std::uint16_t version) {
  Text.DesqviewPresent = present;
  Text.DesqviewVersion = version;
}

// Waits block in poll (WaitForInput), which is how time is given back here.
void ReleaseTimeSlice() {}

void ResetText() { Text = TextState{}; }

}  // namespace util
