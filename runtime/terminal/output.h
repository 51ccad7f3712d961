// The door output device: standard output of the runtime. Before the device
// is installed (and after it is given back) writes go to the local console
// only; afterwards every write goes through DoorOutput's 128-byte buffer and
// the output routine (stop keys, AVATAR step, code filter, caller, local
// screen, key poll). Also the colour, cursor and clear operations that send
// the shortest form of each change to the caller.
// This module owns the terminal state (termstate.h) and the device's buffer.
#pragma once

#include <cstdint>
#include <string_view>

#include "runtime/base/countedstring.h"
#include "runtime/terminal/termstate.h"

namespace terminal {

constexpr std::size_t DoorOutputBufferSize = 128;

// One write call to standard output (processed in 128-byte pieces).
void Write(std::string_view text);
// Write, for a text whose bytes stay as they are until it returns (a piece of
// a display file): the pieces are taken from where it lies, not copied.
void WriteSteady(std::string_view text);
// text followed by CR LF, as one write call.
void WriteLn(std::string_view text = {});
// An empty write: runs the output routine (and so the key poll) once.
void FlushOutput();
// The console stream: the local screen only (and standard error when there is
// no console and the line is not stdio).
void LocalWrite(std::string_view text);

void InstallDoorOutput();
void RestoreConsoleStreams();
bool DoorOutputInstalled();
// Back to the start state: the console streams, nothing buffered, and the
// terminal state as before door start-up (RemoteAttr 7, every flag clear).
void ResetOutput();
// The terminal state's operations are declared with it (termstate.h).

void SetForeground(std::uint8_t colour);
void SetBackground(std::uint8_t colour);
void SetLowIntensity();
void SetHighIntensity();
void EmitAttribute();
void MoveCursor(std::uint8_t column, std::uint8_t row);
void ClearScreen();
void ClearToEol();
void RepeatChar(char ch, std::uint8_t count);

// Line input from standard input (DoorInput): reads keys until CR.
CountedString ReadLine();

}  // namespace terminal
