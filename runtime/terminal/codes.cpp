// Placeholder: this module is being written; every operation does nothing yet.
#include "runtime/terminal/codes.h"
bool EmbeddedCodes = true;
bool MacroCodes = true;
bool UntrustedText = false;
CountedString CodeFilter(std::uint8_t b) { CountedString s; s.Append(static_cast<char>(b)); return s; }
CountedString MacroExpansion(std::uint8_t, std::uint8_t) { return {}; }
void ResetCodeFilter() {}
