// The line input editor: one line of text in a fixed-width field.
// This module owns EditInsertMode, EditClearFirst and EditCursorAtEnd, the
// settings each EditLine starts from: read here, changed by their setters.
#pragma once

#include <bitset>
#include <cstdint>

#include "runtime/base/countedstring.h"

namespace terminal {

using CharSet = std::bitset<256>;
CharSet CharRange(int from, int to);  // inclusive
CharSet CharsOf(std::initializer_list<int> codes);

extern const bool& EditInsertMode;
extern const bool& EditClearFirst;
extern const bool& EditCursorAtEnd;
void SetEditInsertMode(bool on);
void SetEditClearFirst(bool on);
void SetEditCursorAtEnd(bool on);
// Back to the start state: insert mode, clear first, cursor at the end.
void ResetEditLine();

// Returns the exit code that ended the input (a member of exits).
std::uint8_t EditLine(CountedString& text, std::uint8_t maximum, const CharSet& allowed, const CharSet& exits,
                      char fill);

// The exit codes of the editing keys and of a full field; any other exit code
// is the byte of the key that ended the input. The control characters 1 to 6,
// typed as such, end it with the same codes.
constexpr std::uint8_t EditExitUp = 1;           // cursor up
constexpr std::uint8_t EditExitDown = 2;         // cursor down
constexpr std::uint8_t EditExitShiftTab = 3;     // Shift+Tab
constexpr std::uint8_t EditExitLeftAtStart = 4;  // cursor left at the field's start
constexpr std::uint8_t EditExitRightAtEnd = 5;   // cursor right behind the text
constexpr std::uint8_t EditExitFieldFull = 6;    // a character filled the field

}  // namespace terminal
