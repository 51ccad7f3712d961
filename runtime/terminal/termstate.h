// Terminal state shared by the output, interpreter, key and supervision
// modules; owned by the output module (output.cpp), whose record holds it
// (ResetOutput puts it back to its start).
#pragma once

#include <cstdint>

extern bool& DoorActive;          // door start-up has run
extern bool& LocalLogin;          // caller at the local keyboard (BaudRate 0): nothing is sent
extern bool& LocalOnly;           // output for the sysop only (user editor)
extern bool& AnsiMode;            // caller's terminal understands ANSI
extern bool& AvatarMode;          // caller's terminal understands AVATAR (wins over ANSI)
extern std::uint8_t& RemoteAttr;  // attribute the caller's terminal is believed to be in
extern bool& AvatarInsert;        // AVATAR insert mode
// CurrentAttr lives with the local screen (runtime/host/screen.h).

constexpr std::uint8_t ColourMap[8] = {0, 4, 2, 6, 1, 5, 3, 7};
