// The BBS the door runs in, as every layer reads it: the CONFIG.RA and
// MODEM.RA images with their field accessors, the door's and the BBS's
// directories and the caller's node. This module owns them: read here,
// changed by the operations below, through which the session layer's start-up
// (startup.cpp) fills them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "runtime/base/countedstring.h"

namespace records {

constexpr std::size_t ConfigImageSize = 6331;
constexpr std::size_t ModemImageSize = 1159;

// CONFIG.RA offsets the runtime uses.
namespace ConfigOffset {
constexpr std::size_t Version = 0;
constexpr std::size_t PagingStart = 595;  // 7 x String[5], Sunday first
constexpr std::size_t PagingEnd = 637;
constexpr std::size_t DisplayDir = 812;
constexpr std::size_t MsgBaseDir = 995;
constexpr std::size_t SystemDir = 1056;
constexpr std::size_t LogFileName = 1410;  // String[60]
constexpr std::size_t DirectVideo = 1475;
constexpr std::size_t CgaSnow = 1476;
constexpr std::size_t EmbeddedCommand = 1496;
constexpr std::size_t StatusFore = 1524;
constexpr std::size_t StatusBack = 1525;
constexpr std::size_t ChatFlagFore = 1528;
constexpr std::size_t ChatFlagBack = 1529;
constexpr std::size_t MultiLine = 1538;
constexpr std::size_t LogStyle = 1547;
constexpr std::size_t FunctionKeys = 1552;  // 10 x String[60], 61 bytes apart
constexpr std::size_t ShellOption = 3026;
constexpr std::size_t NodeFileDir = 3027;
}  // namespace ConfigOffset
namespace ModemOffset {
constexpr std::size_t SendBreak = 10;
constexpr std::size_t ErrorFreeText = 843;
}  // namespace ModemOffset

extern const std::uint8_t (&ConfigImage)[ConfigImageSize];
extern const std::uint8_t (&ModemImage)[ModemImageSize];

extern const CountedString& DoorDir;     // ends in a separator
extern const CountedString& WorkingDir;  // start-up directory with a separator
extern const CountedString& SystemDir;   // ends in a separator, or empty
extern const std::uint8_t& NodeNumber;   // 1 until found

// The images as a file gave them: the first count bytes (at most the image's
// size) become bytes, the rest keeps what it held.
void SetConfigImage(const void* bytes, std::size_t count);
void SetModemImage(const void* bytes, std::size_t count);
// Both images zero.
void ClearBbsImages();
// One byte of an image; an offset outside it changes nothing.
void SetConfigByte(std::size_t offset, std::uint8_t value);
void SetModemByte(std::size_t offset, std::uint8_t value);
// A String[maxLength] field of an image: its length byte and text, cut to
// maxLength and to the image; the bytes behind the text stay as they were.
void SetConfigField(std::size_t offset, std::string_view text, std::size_t maxLength);
void SetModemField(std::size_t offset, std::string_view text, std::size_t maxLength);
void SetDoorDir(const CountedString& dir);
void SetWorkingDir(const CountedString& dir);
void SetSystemDir(const CountedString& dir);
void SetNodeNumber(std::uint8_t node);

// A CountedString at an offset of the config / modem image.
CountedString ConfigString(std::size_t offset);
CountedString ModemString(std::size_t offset);
// A String[maxLength] field of the config image (the length byte is not trusted).
CountedString ConfigField(std::size_t offset, std::size_t maxLength);
bool MultiLineSystem();
// Back to the start state: both images zero, no directories, node 1.
void ResetBbsConfig();

}  // namespace records
