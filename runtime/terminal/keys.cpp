// Placeholder: this module is being written; every operation does nothing yet.
#include "runtime/terminal/keys.h"
CountedString LocalKeys;
CountedString RemoteKeys;
bool RemotePairPending = false;
bool LastKeyLocal = false;
bool HotkeysEnabled = true;
std::uint16_t IdleTicks = 0;
std::uint16_t IdleTicksReported = 0;
bool (*InactivityHandler)(std::uint16_t) = nullptr;
bool UserEditorOpen = false;
bool PollKeys() { return false; }
std::uint8_t GetKey() { return 27; }
std::uint8_t WaitForKey(const CountedString&) { return 13; }
std::uint8_t CursorColumn() { return 1; }
std::uint8_t CursorRow() { return 1; }
void PushBackKey(std::uint8_t, bool) {}
void ResetKeys() {}
