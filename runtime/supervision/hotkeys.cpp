// Placeholder: this module is being written; every operation does nothing yet.
#include "runtime/supervision/hotkeys.h"
HotkeyHandler HotkeyTable[HotkeySlots];
void InstallDefaultHotkeys() {}
void HotkeyQuit() {}
void HotkeyHangUp() {}
void HotkeyLockOut() {}
void HotkeySysopNext() {}
void HotkeyPagingOptions() {}
void HotkeySecurity() {}
void HotkeyMoreTime() {}
void HotkeyLessTime() {}
void HotkeyLineNoise() {}
void HotkeyDosShell() {}
void HotkeyFunctionCommand(int) {}
