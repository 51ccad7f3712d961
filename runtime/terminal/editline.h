// The line input editor: one line of text in a fixed-width field.
// This module owns EditInsertMode, EditClearFirst and EditCursorAtEnd.
#pragma once

#include <bitset>
#include <cstdint>

#include "runtime/base/countedstring.h"

using CharSet = std::bitset<256>;
CharSet CharRange(int from, int to);  // inclusive
CharSet CharsOf(std::initializer_list<int> codes);

extern bool& EditInsertMode;
extern bool& EditClearFirst;
extern bool& EditCursorAtEnd;
// Back to the start state: insert mode, clear first, cursor at the end.
void ResetEditLine();

// Returns the exit code that ended the input (a member of exits).
std::uint8_t EditLine(CountedString& text, std::uint8_t maximum, const CharSet& allowed,
                      const CharSet& exits, char fill);
