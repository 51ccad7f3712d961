// Embedded backquote colour/cursor codes and the Ctrl-F / Ctrl-K macros,
// applied to every output byte. This module owns the filter state: the
// switches below and the codes being collected. The switches are read here
// and changed only through the operations below.
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/base/countedstring.h"

namespace terminal {

extern const bool& EmbeddedCodes;  // backquote codes interpreted (default on)
extern const bool& MacroCodes;     // control-character macros interpreted (default on)
// Backquote codes / control-character macros on or off; each returns the
// setting it replaces, for a form that draws with them off and puts them
// back after it.
bool SetEmbeddedCodes(bool on);
bool SetMacroCodes(bool on);
// While set (a node message from another node, a text from the caller's
// record), the macros that run a program, show a file or hang up are not
// acted on.
extern const bool& UntrustedText;
// Brackets such a text: the begin returns the state to give to the end. The
// end of an untrusted section drops every macro code still being collected
// (a command, a file, a hang-up, a colour), so that the trusted text after it
// cannot complete one.
bool BeginUntrustedText();
void EndUntrustedText(bool previous);
// Ends every macro code still being collected, unrun, and drops an AVATAR
// sequence still held: the end of a line of such a text (a node message line)
// closes what the line left open, so that the line end that follows is shown
// and the next line is not taken into a code. An open backquote code is left
// to that line end, which breaks it off and shows it as text.
void EndOpenCodes();

// The text to send and draw in place of byte b (may call screen operations).
// With insert set, the text is a language text that Ctrl-K "]" inserts: the
// output device writes it through itself instead of sending it.
CountedString CodeFilter(std::uint8_t b, bool& insert);
// Whether CodeFilter(b) may reach the caller's line, wait or poll the keys
// itself (a bell, a hang-up, a pause or a delay, a file shown, a program
// run), so that what the output device holds back for the line must go out
// first. A completed backquote code only changes the screen and sends
// through the output device.
bool CodeFilterReachesLine(std::uint8_t b);
// The bytes that end a run of text CodeFilter returns unchanged, one by one,
// with nothing else to do: a 256-entry table, nonzero for the backquote and the
// macro controls while they are interpreted. Null while a code is being
// collected: then no byte passes.
const std::uint8_t* CodeFilterRunEnds();
// A whole backquote code at the start of bytes, while no code is being
// collected: carried out as CodeFilter does at its colon, the bytes before it
// giving nothing to send or draw. Returns its length; 0 (nothing done) when
// the bytes do not begin with a whole valid code, which CodeFilter then takes
// byte by byte.
std::size_t CodeFilterWholeCode(const std::uint8_t* bytes, std::size_t count);
// A whole two-byte macro at the start of bytes (two of them) that only
// inserts text, while no code is being collected: a Ctrl-F macro, or a
// Ctrl-K one other than X, "[", "\\", "]" and "!", whose character is no
// backquote. text becomes what CodeFilter gives for its second byte (the
// first gives nothing); false, with nothing done, for anything else.
bool CodeFilterWholeMacro(const std::uint8_t* bytes, CountedString& text);
// The text that the two-byte macro (lead 6 or 11, then ch) expands to, without
// side effects; used for centring.
CountedString MacroExpansion(std::uint8_t lead, std::uint8_t ch);
// Forgets every code being collected; the switches stay as they are.
void ResetCodeFilter();
// Back to the start state: codes and macros on, trusted text, nothing collected.
void ResetCodes();

}  // namespace terminal
