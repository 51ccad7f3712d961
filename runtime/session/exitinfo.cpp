// Placeholder: this module is being written; every operation does nothing yet.
#include "runtime/session/exitinfo.h"
ExitInfoRecord ExitInfo{};
CountedString ExitInfoPath;
bool ExitInfoLoaded = false;
void LoadExitInfo() {}
void StoreExitInfo() {}
int WriteExitInfoRecord() { return 0; }
void ResetExitInfo() {}
void SetTerminalModesFromRecord() {}
std::uint32_t PasswordCheckValue(std::string_view) { return 0; }
CountedString FlagSetText(std::uint8_t) { return {}; }
