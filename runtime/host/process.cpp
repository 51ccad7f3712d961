// Placeholder: this module is being written; every operation does nothing yet.
#include "runtime/host/process.h"
std::string CommandInterpreter() { return "/bin/sh"; }
int RunProgram(const std::string&, const std::vector<std::string>&) { return -1; }
