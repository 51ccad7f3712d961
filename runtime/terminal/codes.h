// Embedded backquote colour/cursor codes and the Ctrl-F / Ctrl-K macros,
// applied to every output byte. Owns the filter state.
#pragma once

#include <cstdint>

#include "runtime/util/countedstring.h"

extern bool EmbeddedCodes;  // backquote codes interpreted (default on)
extern bool MacroCodes;     // control-character macros interpreted (default on)
// While set (a node message from another node, a text from the caller's
// record), the macros that run a program, show a file or hang up are not
// acted on.
extern bool UntrustedText;
// Brackets such a text: the begin returns the state to give to the end. The
// end of an untrusted section drops every macro code still being collected
// (a command, a file, a hang-up, a colour), so that the trusted text after it
// cannot complete one.
bool BeginUntrustedText();
void EndUntrustedText(bool previous);

// The text to send and draw in place of byte b (may call screen operations).
CountedString CodeFilter(std::uint8_t b);
// The text that the two-byte macro (lead 6 or 11, then ch) expands to, without
// side effects; used for centring.
CountedString MacroExpansion(std::uint8_t lead, std::uint8_t ch);
void ResetCodeFilter();
