// Placeholder: this module is being written; every operation does nothing yet.
#include "runtime/session/external.h"
void RunExternal(std::string_view) {}
