// Running external programs and the command interpreter with the session
// handed over on disk and taken back afterwards.
#pragma once

#include <string_view>

void RunExternal(std::string_view commandLine);

// Stops (true) or restarts the clock of the caller's minutes while a program
// runs; returns whether it was stopped before (the supervision layer's time
// freeze, installed at start-up by door/runtime_start.cpp; empty, the clock
// is left alone and false is returned).
extern bool (*FreezeTimeProc)(bool frozen);
// Starts the caller's inactivity afresh once a program has run, while the
// ticks of its run still go to the caller's minutes (the supervision layer's
// RestartInactivity, installed at start-up by door/runtime_start.cpp; empty,
// the program's run counts as inactivity too).
extern void (*RestartInactivityProc)();
