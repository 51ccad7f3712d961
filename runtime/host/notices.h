// Text for the sysop only, outside the caller's session: the start-up and
// fatal messages written before the output device is installed, the console
// output after it is given back, and where the door waits for its caller.
// It reads as a log or a cooked terminal reads it (code page 437 as UTF-8,
// CR LF or a lone CR as a newline, other control bytes dropped). While a
// console shows the screen the text is kept instead, and the console repeats
// it on its terminal once it gives the terminal back at the end (its screen
// goes with the program); without one it goes to standard error, unless
// standard error is the caller's (StderrIsCallers). This module owns the kept
// text, whether text is kept, and whether the last text ended in a CR.
#pragma once

#include <cstddef>
#include <string>

// Keeps the text for the console, or writes it to standard error.
void NoticeWrite(const char* bytes, std::size_t count);
// The console tells whether it shows the screen (chosen and open): from then
// on the text is kept for it, or no longer.
void NoticesKeptForConsole(bool kept);
// The kept text, for the console to repeat; nothing is kept afterwards.
std::string NoticesTake();
// A session starts: what was kept stays readable on the console itself.
void NoticesDrop();
// Back to the start state: nothing kept, not keeping, no CR seen.
void NoticesReset();
