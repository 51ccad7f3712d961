// Placeholder: this module is being written; every operation does nothing yet.
#include "runtime/session/startup.h"
std::uint8_t ConfigImage[ConfigImageSize];
std::uint8_t ModemImage[ModemImageSize];
bool ConfigRead = false;
CountedString DoorDir, StartupDir, WorkingDir, SystemDir;
std::uint8_t NodeNumber = 1;
std::uint8_t PortNumber = 0;
CountedString ShellBeforeText, ShellAfterText;
CountedString ConfigString(std::size_t) { return {}; }
CountedString ModemString(std::size_t) { return {}; }
bool MultiLineSystem() { return false; }
void RuntimeInit(int, char**) {}
void DoorStartUp() {}
void ApplySecurityLevel(std::uint16_t) {}
