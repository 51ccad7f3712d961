// Running external programs without a shell reading the command line.
#pragma once

#include <string>
#include <vector>

// COMSPEC, else SHELL, else /bin/sh.
std::string CommandInterpreter();
// Starts program (searched on PATH when it holds no "/") with the arguments,
// the sysop's terminal (or the door's stdio) as its standard input and
// output, and waits for it. Its standard error is never the caller's: when the
// door's is, the program's lines go to the system log. Signals are at their
// defaults in the program, none blocked. Returns its exit status, -1 when it
// could not start.
int RunProgram(const std::string& program, const std::vector<std::string>& args);
