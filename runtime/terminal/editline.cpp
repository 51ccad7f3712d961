// Placeholder: this module is being written; every operation does nothing yet.
#include "runtime/terminal/editline.h"
bool EditInsertMode = true;
bool EditClearFirst = true;
bool EditCursorAtEnd = true;
CharSet CharRange(int from, int to) { CharSet s; for (int c = from; c <= to; ++c) s.set(c); return s; }
CharSet CharsOf(std::initializer_list<int> codes) { CharSet s; for (int c : codes) s.set(c); return s; }
std::uint8_t EditLine(CountedString&, std::uint8_t, const CharSet&, const CharSet&, char) { return 13; }
