// Runtime initialisation and door start-up: finding the BBS, its directories,
// CONFIG.RA and MODEM.RA images, the node and port, and security limits.
// This module owns the runtime's directories, the images, node and port numbers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "runtime/base/countedstring.h"

constexpr std::size_t ConfigImageSize = 6331;
constexpr std::size_t ModemImageSize = 1159;

// CONFIG.RA offsets the runtime uses.
namespace ConfigOffset {
constexpr std::size_t Version = 0;
constexpr std::size_t PagingStart = 595;   // 7 x String[5], Sunday first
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

extern std::uint8_t ConfigImage[ConfigImageSize];
extern std::uint8_t ModemImage[ModemImageSize];
extern bool ConfigRead;

extern CountedString DoorDir;        // ends in a separator
extern CountedString StartupDir;
extern CountedString WorkingDir;     // start-up directory with a separator
extern CountedString SystemDir;      // ends in a separator, or empty
extern std::uint8_t NodeNumber;      // 1 until found
extern std::uint8_t PortNumber;      // from DORINFO1.DEF, 0 = none
extern CountedString ShellBeforeText;  // language text 72 framed by CR LF
extern CountedString ShellAfterText;   // language text 73 framed by CR LF

// A CountedString at an offset of the config / modem image.
CountedString ConfigString(std::size_t offset);
CountedString ModemString(std::size_t offset);
// A String[maxLength] field of the config image (the length byte is not trusted).
CountedString ConfigField(std::size_t offset, std::size_t maxLength);
bool MultiLineSystem();
// The log file name as configured (before upper-casing and "*N").
CountedString LogFileName();
// A directory with a separator appended unless it is empty or already ends in
// ":", "\" or "/"; DOS-style paths get "\", POSIX paths "/".
CountedString AddSeparator(std::string_view path);

// Runs once at program start, before the door program's own code.
void RuntimeInit(int argc, char** argv);
void DoorStartUp();
void ApplySecurityLevel(std::uint16_t level);
