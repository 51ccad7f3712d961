// Running external programs without a shell reading the command line.
#pragma once

#include <string>
#include <vector>

// COMSPEC, else SHELL, else /bin/sh.
std::string CommandInterpreter();
// Starts program (searched on PATH when it holds no "/") with the arguments,
// the sysop's terminal (or the door's stdio) as its standard input and
// output, and waits for it. Returns its exit status, -1 when it could not start.
int RunProgram(const std::string& program, const std::vector<std::string>& args);
