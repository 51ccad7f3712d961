// Placeholder: this module is being written; every operation does nothing yet.
#include "runtime/terminal/interp.h"
CountedString AvatarStep(std::uint8_t b) { CountedString s; s.Append(static_cast<char>(b)); return s; }
void AnsiRender(std::uint8_t) {}
void ResetInterpreter() {}
