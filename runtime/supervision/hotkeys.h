// The sysop's hotkeys: one handler slot per extended key code 0-150.
#pragma once

#include <cstdint>

constexpr int HotkeySlots = 151;
using HotkeyHandler = void (*)();
extern HotkeyHandler HotkeyTable[HotkeySlots];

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
