// Key input from both sides: the sysop's keyboard and the caller's line merged
// into one stream in PC key form. This module owns the key buffers, the idle
// counters and the hotkey table; they are read here and changed only by the
// key poll and the operations below.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "runtime/base/countedstring.h"

namespace terminal {

extern const CountedString& LocalKeys;
extern const CountedString& RemoteKeys;
extern const bool& RemotePairPending;
extern const bool& LastKeyLocal;
extern const bool& HotkeysEnabled;
extern const std::uint16_t& IdleTicks;
extern const std::uint16_t& IdleTicksReported;
extern const bool& UserEditorOpen;  // set while the sysop user editor runs

// The inactivity handler: called with whole idle minutes, returns true to
// disconnect the caller; empty, idle minutes do nothing. Door start-up
// installs the default one (the supervision layer's); a door may put its own
// in its place. Read here, changed through SetInactivityHandler.
using InactivityProc = bool (*)(std::uint16_t minutes);
extern const InactivityProc& InactivityHandler;
// Installs handler (nullptr: none) and returns the one it replaces.
InactivityProc SetInactivityHandler(InactivityProc handler);

// The sysop's hotkeys: one handler slot per extended key code 0-150 of the
// local keyboard, run by the key poll the moment its key is read. An empty
// slot lets its key through to the program. The supervision layer installs
// the default handlers (hotkeys.cpp). The table is read here and changed
// only through SetHotkey and ClearHotkeys.
constexpr int HotkeySlots = 151;
using HotkeyHandler = void (*)();
extern const HotkeyHandler (&HotkeyTable)[HotkeySlots];
// Puts handler (nullptr: none) into the slot of code and returns what the
// slot held; a code above 150 has no slot, so nothing changes (nullptr).
HotkeyHandler SetHotkey(std::uint8_t code, HotkeyHandler handler);
// Empties every slot.
void ClearHotkeys();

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
// Keys appended to the buffer of their side (local: the sysop's), as if the
// poll had read them there.
void QueueKeys(std::string_view keys, bool local);
// The caller's keys set aside while a form for the sysop alone is open, so
// that keys the caller typed before it wait for the door, not for the form:
// SetCallerKeysAside empties the caller's buffer; TakeBackCallerKeys puts the
// keys in front of those that arrived meanwhile, with the pair still to take.
struct CallerKeys {
  CountedString Keys;
  bool PairPending;
};
CallerKeys SetCallerKeysAside();
void TakeBackCallerKeys(const CallerKeys& aside);
// Whether the poll runs hotkey handlers (off while one runs and on the way out).
void SetHotkeysEnabled(bool enabled);
// Marks the sysop user editor open or closed; returns what it replaces.
bool SetUserEditorOpen(bool open);
// Ticks without a key, as the watch counts them; SetIdleTicks puts both
// counters at once (0 and 0: as after a key).
void AddIdleTicks(std::uint16_t ticks);
void SetIdleTicks(std::uint16_t idle, std::uint16_t reported);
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

}  // namespace terminal
