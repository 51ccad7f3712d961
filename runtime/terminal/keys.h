// Key input from both sides: the sysop's keyboard and the caller's line merged
// into one stream in PC key form. Owns the key buffers and the idle counters.
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/util/countedstring.h"

extern CountedString LocalKeys;
extern CountedString RemoteKeys;
extern bool RemotePairPending;
extern bool LastKeyLocal;
extern bool HotkeysEnabled;
extern std::uint16_t IdleTicks;
extern std::uint16_t IdleTicksReported;
// Called with whole idle minutes; returns true to disconnect the caller.
extern bool (*InactivityHandler)(std::uint16_t minutes);
extern bool UserEditorOpen;  // set while the sysop user editor runs

bool PollKeys();
std::uint8_t GetKey();
std::uint8_t WaitForKey(const CountedString& accepted);
// The local console's cursor column and row (1-based, window-relative).
std::uint8_t CursorColumn();
std::uint8_t CursorRow();
// Puts a key back at the front of the buffer it came from (stop keys).
void PushBackKey(std::uint8_t key, bool local);
// How many bytes of plain output may share one stop-key poll: 1 while keys
// come from a test's own source or the in-memory line, which may have one at
// any poll; more for the sysop's console and a real line.
std::size_t KeyPollSpan();
void ResetKeys();  // tests

// Where local keys come from: the sysop's console unless a test installs its
// own source (nullptr puts the console back). Both procedures take the PC key
// form: KeyPressed never blocks, ReadKey returns the next byte of a key.
struct LocalKeyProcs {
  bool (*KeyPressed)();
  std::uint8_t (*ReadKey)();
};
void InstallLocalKeySource(const LocalKeyProcs* procs);
