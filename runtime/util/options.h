// The two options every program answers: --help and --version, anywhere among
// the arguments (a BBS may pass others, such as a node number, which stay ignored).
#pragma once

namespace util {

// Prints help or version on standard output when an argument asks for it and
// returns the exit code (0, or 1 when standard output failed); -1 otherwise.
int AnswerProgramOptions(int argc, char** argv, const char* helpText, const char* versionText);

}  // namespace util
