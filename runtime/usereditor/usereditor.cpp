// Placeholder: this module is being written; every operation does nothing yet.
#include "runtime/usereditor/usereditor.h"
void InstallUserEditorHotkey() {}
void UserEditor() {}
void DrawPackedScreen(const std::uint8_t*, std::size_t, int, int) {}
