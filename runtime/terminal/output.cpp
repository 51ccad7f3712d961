// Placeholder: this module is being written; every operation does nothing yet.
#include "runtime/terminal/output.h"
bool DoorActive = false, LocalLogin = false, LocalOnly = false, AnsiMode = false, AvatarMode = false;
std::uint8_t RemoteAttr = 7;
bool AvatarInsert = false;
void Write(std::string_view) {}
void WriteLn(std::string_view) {}
void FlushOutput() {}
void LocalWrite(std::string_view) {}
void LocalWriteLn(std::string_view) {}
void InstallDoorOutput() {}
void RestoreConsoleStreams() {}
bool DoorOutputInstalled() { return false; }
void SetForeground(std::uint8_t) {}
void SetBackground(std::uint8_t) {}
void SetLowIntensity() {}
void SetHighIntensity() {}
void EmitAttribute() {}
void MoveCursor(std::uint8_t, std::uint8_t) {}
void ClearScreen() {}
void ClearToEol() {}
void RepeatChar(char, std::uint8_t) {}
CountedString ReadLine() { return {}; }
