// Decoding of the sysop's terminal input into the PC key form: a character
// byte, or 0x00 followed by the PC scan code. The console feeds it the bytes
// it reads and takes the keys out; time is passed in (milliseconds of any
// monotonic clock), so an unfinished sequence ends as keys after a quiet
// 50 ms without anyone sleeping. Part of the console module; owns the decoder.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr int KeyDecoderQuietMs = 50;

// Starts afresh for a terminal type (terminfo name; unknown types still get
// the common escape sequences). Drops whatever was buffered.
void KeyDecoderReset(const char* term);
// How many input bytes the decoder takes now (0 while its key queue is full).
std::size_t KeyDecoderRoom();
// Hands over bytes read from the terminal at time nowMs; returns how many
// were taken (at most KeyDecoderRoom()). After 50 ms of quiet they are no
// part of what came before, which ends first.
std::size_t KeyDecoderPush(const char* bytes, std::size_t count, std::int64_t nowMs);
// Decodes what is complete; a partial sequence that has been quiet for 50 ms
// is ended as the keys it stands for.
void KeyDecoderPoll(std::int64_t nowMs);
// Milliseconds until a partial sequence times out, -1 when none is waiting.
int KeyDecoderWaitMs(std::int64_t nowMs);
bool KeyDecoderHasKey();
// Next byte of the key form (0x00 then the code on the next call); 0 when empty.
std::uint8_t KeyDecoderTakeByte();
