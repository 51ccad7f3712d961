// Placeholder: this module is being written; every operation does nothing yet.
#include "runtime/util/text.h"
CountedString IntToStr(std::int32_t) { return {}; }
CountedString CharString(char, std::size_t) { return {}; }
CountedString PadLeft(std::string_view s, std::size_t, char) { return s; }
CountedString PadLeftBlank(std::string_view s, std::size_t) { return s; }
CountedString PadRight(std::string_view s, std::size_t, char) { return s; }
CountedString PadRightBlank(std::string_view s, std::size_t) { return s; }
void WriteAt(int, int, std::string_view) {}
CountedString DateString() { return {}; }
CountedString TimeString(bool, bool) { return {}; }
char LastChar(std::string_view) { return 0; }
bool IsBlank(char) { return false; }
CountedString TrimLeft(std::string_view s) { return s; }
CountedString TrimRight(std::string_view s) { return s; }
CountedString Trim(std::string_view s) { return s; }
CountedString AddBackslash(std::string_view s) { return s; }
char UpCaseChar(char c) { return c; }
CountedString UpperCase(std::string_view s) { return s; }
std::int32_t StrToLong(std::string_view) { return 0; }
CountedString HexByte(std::uint8_t) { return {}; }
std::uint8_t HexToByte(std::string_view) { return 0; }
std::uint8_t AgeFromBirthDate(std::string_view) { return 0; }
std::uint32_t UpdateCrc32(const void*, std::size_t, std::uint32_t crc) { return crc; }
void DetectMultitasker() {}
void ReleaseTimeSlice() {}
bool DesqviewPresent = false;
std::uint16_t DesqviewVersion = 0;
