// Terminal state shared by the output, interpreter, key and supervision
// modules; owned by the output module (output.cpp), whose record holds it
// (ResetOutput puts it back to its start). It is read here and changed only
// through the operations below.
#pragma once

#include <cstdint>

namespace terminal {

extern const bool& DoorActive;          // door start-up has run
extern const bool& LocalLogin;          // caller at the local keyboard (BaudRate 0): nothing is sent
extern const bool& LocalOnly;           // output for the sysop only (user editor)
extern const bool& AnsiMode;            // caller's terminal understands ANSI
extern const bool& AvatarMode;          // caller's terminal understands AVATAR (wins over ANSI)
extern const std::uint8_t& RemoteAttr;  // attribute the caller's terminal is believed to be in
extern const bool& AvatarInsert;        // AVATAR insert mode
// CurrentAttr lives with the local screen (runtime/host/screen.h).

// The terminal state that door start-up sets: the door active, the caller
// at the local keyboard (nothing is sent) or on the line, and what the
// caller's terminal understands (AVATAR wins over ANSI).
void SetDoorActive(bool active);
void SetLocalLogin(bool local);
void SetTerminalModes(bool ansi, bool avatar);
// Output for the sysop only (on) or for both sides again.
void SetLocalOnly(bool on);
// The caller's terminal is now in attr: a sequence that sets it went out
// (the interpreter draws what the caller is sent) or a saved window's
// attribute is back. Nothing is sent.
void SetRemoteAttr(std::uint8_t attr);
// AVATAR insert mode on or off, as the interpreter's commands leave it.
void SetAvatarInsert(bool on);

// What a window drawn for the sysop alone changes of the terminal state: it
// is copied aside by SaveTerminal before the window and put back by
// RestoreTerminal after it.
struct TerminalState {
  bool LocalOnly;
  bool AvatarInsert;
};
TerminalState SaveTerminal();
void RestoreTerminal(const TerminalState& saved);

constexpr std::uint8_t ColourMap[8] = {0, 4, 2, 6, 1, 5, 3, 7};

}  // namespace terminal
