// The local ANSI/AVATAR interpreter: AvatarStep collects AVATAR/0 sequences in
// the door's output, AnsiRender draws every byte sent to the caller on the
// local screen the way an ANSI terminal would. Owns the interpreter state.
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/util/countedstring.h"

// Returns the text to pass on (the byte itself, nothing, or two held bytes).
CountedString AvatarStep(std::uint8_t b);
void AnsiRender(std::uint8_t b);
// How many of the bytes AvatarStep would pass on unchanged, one by one, with
// nothing else to do: none while a sequence is being collected, else those
// before the first 0x0C, 0x16 or 0x19.
std::size_t AvatarPassRun(const std::uint8_t* bytes, std::size_t count);
// AnsiRender of each byte in turn; text between escape sequences is drawn
// as a whole.
void AnsiRenderText(const std::uint8_t* bytes, std::size_t count);
// Back to the start state (tests).
void ResetInterpreter();
