// Running external programs and the command interpreter with the session
// handed over on disk and taken back afterwards.
#pragma once

#include <string_view>

namespace session {

void RunExternal(std::string_view commandLine);

}  // namespace session
