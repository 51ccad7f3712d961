// The local ANSI/AVATAR interpreter: AvatarStep collects AVATAR/0 sequences in
// the door's output, AnsiRender draws every byte sent to the caller on the
// local screen the way an ANSI terminal would. This module owns the
// interpreter state.
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/base/countedstring.h"

namespace terminal {

// What a completed AVATAR command leaves for the output device, which sends
// and writes it: the interpreter itself never sends or writes.
struct AvatarEffect {
  CountedString Send;             // bytes for the caller as they are
  CountedString Pattern;          // a repeat-pattern's text, to be written
  std::uint8_t PatternTimes = 0;  // this many times as writes of their own
};

// Returns the text to pass on (the byte itself, nothing, or two held bytes).
CountedString AvatarStep(std::uint8_t b, AvatarEffect& effect);
void AnsiRender(std::uint8_t b);
// The whole AVATAR commands at the start of bytes while none is being
// collected (repeated characters and commands of the 0x16 table; not the
// pattern repeat), one after another: each acted on as AvatarStep acts on it
// at its last byte; their bytes go to the caller as they are. Returns their
// length; 0, with nothing done, when the bytes begin with no such command or
// only with its start.
std::size_t AvatarWholeCommands(const std::uint8_t* bytes, std::size_t count);
// Forgets an AVATAR sequence being collected: the text that began it is over.
void AvatarDropSequence();
// The bytes that end a run of text AvatarStep passes on unchanged, one by one,
// with nothing else to do: a 256-entry table, nonzero for 0x0C, 0x16 and 0x19.
// Null while a sequence is being collected: then no byte passes.
const std::uint8_t* AvatarRunEnds();
// AnsiRender of each byte in turn; text between escape sequences is drawn
// as a whole.
void AnsiRenderText(const std::uint8_t* bytes, std::size_t count);
// Back to the start state (tests).
void ResetInterpreter();

}  // namespace terminal
