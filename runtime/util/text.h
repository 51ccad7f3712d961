// Text, number, date and checksum helpers with the exact forms that screens,
// files and the log share. Every helper returns a new string.
// This module owns DesqviewPresent and DesqviewVersion: read here, changed by
// DetectMultitasker (through SetMultitasker) and ResetText.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "runtime/base/countedstring.h"

namespace util {

CountedString IntToStr(std::int32_t n);  // negative gives "0"
CountedString CharString(char ch, std::size_t count);
CountedString PadLeft(std::string_view s, std::size_t width, char ch);
CountedString PadLeftBlank(std::string_view s, std::size_t width);
CountedString PadRight(std::string_view s, std::size_t width, char ch);
CountedString PadRightBlank(std::string_view s, std::size_t width);
// Writes s straight into screen memory at zero-based (column, row) in
// CurrentAttr; cut at the right edge; a row above 24 is run-time error 255.
void WriteAt(int column, int row, std::string_view s);
CountedString DateString();  // MM-DD-YY
CountedString TimeString(bool withSeconds, bool withHundredths);
char LastChar(std::string_view s);
bool IsBlank(char ch);  // 0x00, 0x09, 0x20, 0xFF
CountedString TrimLeft(std::string_view s);
CountedString TrimRight(std::string_view s);
CountedString Trim(std::string_view s);
// Trimmed path with "\" appended unless empty or ending in ":", "\" or "/".
CountedString AddBackslash(std::string_view path);
char UpCaseChar(char ch);  // code page 437
CountedString UpperCase(std::string_view s);
std::int32_t StrToLong(std::string_view s);  // decimal or $hex; 0 when invalid
CountedString HexByte(std::uint8_t b);
std::uint8_t HexToByte(std::string_view s);
std::uint8_t AgeFromBirthDate(std::string_view date);
std::uint32_t UpdateCrc32(const void* bytes, std::size_t count, std::uint32_t crc);
// No multitasker to detect on this platform: the screen is in memory and
// waiting blocks in the operating system.
void DetectMultitasker();
void ReleaseTimeSlice();
extern const bool& DesqviewPresent;
extern const std::uint16_t& DesqviewVersion;
// Records what a detection found: whether a multitasker is present and the
// version it gave (0 when absent).
void SetMultitasker(bool present, std::uint16_t version);
// Back to the start state: no multitasker.
void ResetText();

}  // namespace util
