// The sysop's hotkeys: the default handlers of the key module's HotkeyTable.
// This module owns the line-noise generator's seed.
#pragma once

#include <cstdint>

#include "runtime/terminal/keys.h"  // HotkeyHandler

namespace supervision {

// Empties every slot of HotkeyTable and installs the default handlers.
void InstallDefaultHotkeys();
// Default handlers (also reachable for tests and rebinding).
void HotkeyQuit();
void HotkeyHangUp();
void HotkeyLockOut();
void HotkeySysopNext();
void HotkeyPagingOptions();
void HotkeySecurity();
void HotkeyMoreTime();
void HotkeyLessTime();
void HotkeyLineNoise();
void HotkeyDosShell();
void HotkeyFunctionCommand(int n);  // 1-10

// Where the paging and security prompts read their keys: the local console
// itself (ConsoleReadKey), past the key poll. A test may put its own reader here.
extern std::uint8_t (*HotkeyReadConsoleKey)();
// Back to the start state: a fresh noise seed, the prompts reading the
// console. The hotkey table stays as installed.
void ResetHotkeys();

}  // namespace supervision
