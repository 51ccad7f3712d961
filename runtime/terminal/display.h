// Display files with terminal variants, page pauses and stop keys.
// This module owns StopKeys, DisplayRunning, DisplayPaging and the read blocks.
// They are read here; ShowFile, the stop-key operations below and
// ResetDisplay change them.
#pragma once

#include <cstdint>

#include "runtime/base/countedstring.h"

namespace terminal {

extern const CountedString& StopKeys;
extern const bool& DisplayRunning;
extern const std::uint8_t& DisplayPaging;

// 0 shown, 1 no file, 2 stopped at the prompt, else the stop key.
std::uint8_t ShowFile(const CountedString& name, const CountedString& stopKeys, std::uint8_t pageMode);
void SetStopKeys(const CountedString& keys);
// The stop keys copied aside and emptied while a hotkey handler runs, so that
// nothing the handler writes is discarded and no key it reads is taken for a
// stop; RestoreStopKeys puts them back. Neither waits for the output.
CountedString SetStopKeysAside();
void RestoreStopKeys(const CountedString& keys);
// The output routine has taken a stop key: a 0 in front of the set marks the
// stop as pressed.
void MarkStopKeyTaken();
bool StopKeyPressed();
std::uint8_t WaitStopKey();
void FlushKeys();
// Back to the start state: no display in progress, no stop keys, the read
// blocks freed (tests, fuzzing: a display left by a jump out of the
// program's end).
void ResetDisplay();

}  // namespace terminal
