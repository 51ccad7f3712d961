// Display files with terminal variants, page pauses and stop keys.
// This module owns StopKeys, DisplayRunning, DisplayPaging and the read blocks.
#pragma once

#include <cstdint>

#include "runtime/base/countedstring.h"

extern CountedString& StopKeys;
extern bool& DisplayRunning;
extern std::uint8_t& DisplayPaging;

// 0 shown, 1 no file, 2 stopped at the prompt, else the stop key.
std::uint8_t ShowFile(const CountedString& name, const CountedString& stopKeys, std::uint8_t pageMode);
void SetStopKeys(const CountedString& keys);
bool StopKeyPressed();
std::uint8_t WaitStopKey();
void FlushKeys();
// Back to the start state: no display in progress, no stop keys, the read
// blocks freed (tests, fuzzing: a display left by a jump out of the
// program's end).
void ResetDisplay();
