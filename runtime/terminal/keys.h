// Key input from both sides: the sysop's keyboard and the caller's line merged
// into one stream in PC key form. This module owns the key buffers, the idle
// counters and the hotkey table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "runtime/base/countedstring.h"

extern CountedString& LocalKeys;
extern CountedString& RemoteKeys;
extern bool& RemotePairPending;
extern bool& LastKeyLocal;
extern bool& HotkeysEnabled;
extern std::uint16_t& IdleTicks;
extern std::uint16_t& IdleTicksReported;
// Called with whole idle minutes; returns true to disconnect the caller.
extern bool (*InactivityHandler)(std::uint16_t minutes);
extern bool& UserEditorOpen;  // set while the sysop user editor runs

// The sysop's hotkeys: one handler slot per extended key code 0-150 of the
// local keyboard, run by the key poll the moment its key is read. An empty
// slot lets its key through to the program. The supervision layer installs
// the default handlers (hotkeys.cpp).
constexpr int HotkeySlots = 151;
using HotkeyHandler = void (*)();
extern HotkeyHandler HotkeyTable[HotkeySlots];

// Procedure slots of the layers above, installed at start-up
// (door/runtime_start.cpp); an empty slot does nothing.
// The watch over the call that every poll and partial-sequence wait runs
// (the supervision layer's SuperviseCall).
extern void (*SuperviseProc)();
// Draws a status-line page; pages 11-20 redraw even the page on show (the
// supervision layer's ShowStatusPage). Also used by the screen windows and
// the session layer.
extern void (*ShowStatusPageProc)(std::uint8_t page);
// Appends a line to the BBS log (the session layer's WriteLogLine).
extern void (*WriteLogLineProc)(std::string_view text);

bool PollKeys();
// The inactivity check of every poll: calls InactivityHandler once per further
// idle minute and ends the call when it says so. Reads no key.
void CheckInactivity();
std::uint8_t GetKey();
std::uint8_t WaitForKey(const CountedString& accepted);
// The local console's cursor column and row (1-based, window-relative).
std::uint8_t CursorColumn();
std::uint8_t CursorRow();
// Puts a key back at the front of the buffer it came from (stop keys).
void PushBackKey(std::uint8_t key, bool local);
// How many bytes of output may share one stop-key poll: 1 while keys
// come from a test's own source or the in-memory line, which may have one at
// any poll; more for the sysop's console and a real line, where a poll that
// found no key also stands for the next few (PollKeys).
std::size_t KeyPollSpan();
// Back to the start state: empty buffers, no idle time, hotkeys on, no
// inactivity handler, the console as the local key source. The hotkey
// table stays as installed.
void ResetKeys();

// Where local keys come from: the sysop's console unless a test installs its
// own source (nullptr puts the console back). Both procedures take the PC key
// form: KeyPressed never blocks, ReadKey returns the next byte of a key.
struct LocalKeyProcs {
  bool (*KeyPressed)();
  std::uint8_t (*ReadKey)();
};
void InstallLocalKeySource(const LocalKeyProcs* procs);
