// Embedded backquote colour/cursor codes and the Ctrl-F / Ctrl-K macros,
// applied to every output byte. Owns the filter state.
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/util/countedstring.h"

extern bool EmbeddedCodes;  // backquote codes interpreted (default on)
extern bool MacroCodes;     // control-character macros interpreted (default on)
// While set (a node message from another node is shown), the macros that run
// a program, show a file or hang up are not acted on.
extern bool UntrustedText;

// The text to send and draw in place of byte b (may call screen operations).
CountedString CodeFilter(std::uint8_t b);
// How many of the bytes CodeFilter would return unchanged, one by one, with
// nothing else to do: none while a code is being collected, else those before
// the first backquote or macro control character.
std::size_t CodeFilterPassRun(const std::uint8_t* bytes, std::size_t count);
// The text that the two-byte macro (lead 6 or 11, then ch) expands to, without
// side effects; used for centring.
CountedString MacroExpansion(std::uint8_t lead, std::uint8_t ch);
void ResetCodeFilter();
