// The sysop's console: shows the cells of screen memory on a real terminal
// (raw mode, alternate screen, code page 437 glyphs as UTF-8, 16 colours,
// blink, cursor), redrawn by difference, and decodes the terminal's keys into
// the PC key form (a byte, or 0x00 and the scan code). KESTRA_CONSOLE = auto,
// none or a terminal path. This module owns the sysop's terminal.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "runtime/host/console_glyphs.h"

// Who may share the terminal. A door's console is its alone: a door takes a
// terminal only when no other door holds it, and otherwise runs without a
// console. kestracfg shares it (a sysop may run it from a door's DOS shell).
enum class ConsoleUse { Shared, OneDoor };
// Decides the console from KESTRA_CONSOLE (the caller's line must be known
// first: auto never takes the caller's terminal). Takes the terminal lazily.
// The console becomes the screen's viewer (ScreenSetViewer): the screen's BELs
// ring through ConsoleBell and ScreenShow refreshes.
void ConsoleInit(ConsoleUse use = ConsoleUse::Shared);
bool ConsolePresent();
// The console is a terminal that still gives keys (not none, not an output-only path, not gone).
bool ConsoleHasKeyboard();
// Why there is no console with a keyboard, for the sysop (KESTRA_CONSOLE=none,
// no controlling terminal, ...); empty when there is one.
std::string ConsoleAbsence();
// Draws the cells and the cursor that changed since the last refresh.
void ConsoleRefresh(bool force = false);
// During long output: refreshes when the last refresh is 20 ms old.
void ConsoleRefreshSoon();
// A decoded key is waiting (reads what the terminal has, never blocks).
bool ConsoleKeyPressed();
// Next byte of the PC key form; waits when none is there.
std::uint8_t ConsoleReadKey();
// Descriptor to poll for sysop keys, -1 without a console.
int ConsoleInputFd();
// A wait polled ConsoleInputFd: ready when it reported input. Key polls read
// the terminal at once after a ready wait, otherwise only now and then.
void ConsoleInputPolled(bool ready);
void ConsoleBell();
// Around external programs and the DOS shell: terminal in its normal state /
// taken back and redrawn.
void ConsoleSuspend();
void ConsoleResume();
// Gives the terminal back exactly as it was (every way out).
void ConsoleRestore();
// Back to the start state: the terminal given back and closed, no console
// chosen (until ConsoleInit chooses again).
void ConsoleReset();
// Text for the sysop only when there is no console (start-up and fatal
// messages): goes to standard error unless standard error is the caller's
// (StderrIsCallers).
// With a console, the text is kept instead and repeated on the terminal once
// it is given back at the end (its screen goes with the program). The notices
// module (notices.h) keeps or writes it; the console tells it whether it
// shows the screen.
void ConsoleEchoToStderr(const char* bytes, std::size_t count);
// The BELs of a sysop alert (which the text echo above leaves out): with no
// console they go to standard error as they are, so a sysop watching the
// door's log terminal hears them.
void ConsoleBellsToStderr(int count);
// A session starts: text shown until now stays readable on the console itself.
void ConsoleDropNotices();
