// Placeholder: this module is being written; every operation does nothing yet.
#include "runtime/terminal/windows.h"
struct ScreenSave { int Unused; };
ScreenSave* SaveWindow(std::uint8_t, std::uint8_t, std::uint8_t, std::uint8_t) { return nullptr; }
void RestoreWindow(ScreenSave*) {}
