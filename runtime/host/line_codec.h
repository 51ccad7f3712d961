// Character translations on the caller's line: the door's code page 437
// bytes to UTF-8 and back, for callers on ordinary UTF-8 terminals.
#pragma once

#include <cstdint>
#include <string_view>

namespace linecodec {

// The UTF-8 form of a door byte (1 to 3 bytes) into out; returns its length.
// Bytes below 0x80 (controls and 0x7F included) are sent as they are.
int EncodeUtf8(std::uint8_t byte, std::uint8_t out[3]);

// Door bytes from in (n of them) into out as EncodeUtf8 gives each, while
// room is left for the longest form (three bytes); in and n move past the
// bytes taken. Returns the bytes put into out. Text without high bytes is
// copied sixteen bytes at a time.
std::size_t EncodeUtf8Text(const std::uint8_t*& in, std::size_t& n, std::uint8_t* out, std::size_t room);

// Code page 437 byte (0x80-0xFF) of a Unicode character, -1 when it has none.
int Cp437Byte(std::uint32_t code);

// Decoder state of received UTF-8, kept between reads.
struct Utf8Decoder {
  std::uint32_t Code = 0;
  std::uint32_t Min = 0;  // smallest code the sequence may encode (no overlong forms)
  int Need = 0;           // continuation bytes still to come
};

// Feeds one received byte: returns the door byte it completes, or -1 when it
// completes none (a sequence goes on, is malformed or has no code page 437 byte).
// A received 0x7F becomes 0x08: ordinary terminals send DEL for Backspace.
int DecodeUtf8(Utf8Decoder& decoder, std::uint8_t byte);

// Whether a telnet client's terminal type names an emulator that shows
// UTF-8 (xterm, linux, screen, tmux, rxvt, vt100/vt220 and the like, any case).
bool TerminalTakesUtf8(std::string_view name);

}  // namespace linecodec
