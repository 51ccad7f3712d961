// Code page 437 as the PC screen shows it: the console draws the cells with
// these glyphs, the key decoder maps typed characters back, and sysop notices
// on standard error read the same (console_glyphs.cpp, which calls no other
// module).
#pragma once

#include <cstdint>

// The code page 437 glyph of a byte as the PC screen shows it, in UTF-8
// (NUL-terminated, at most three bytes); 0x00 shows as a blank.
const char* ConsoleGlyph(std::uint8_t ch);
// The code page 437 byte for a Unicode character: ASCII as itself, the glyphs
// of 0x80-0xFF as their byte; -1 when code page 437 has no such character.
// (The glyphs of the control bytes are not mapped back: they are not typed.)
int ConsoleCp437FromUnicode(long codepoint);
