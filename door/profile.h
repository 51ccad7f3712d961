// The door program: start-up flow, the profile menu and the field edits.
#pragma once

#include <cstdint>

// Program entry: start-up, menu; ends only through the runtime's exit.
[[noreturn]] void RunDoor(int argc, char** argv);
void DrawLabels();
void DrawAnswers();
void ProfileMenu();
[[noreturn]] void ExitBanner();
void EditItem(std::uint8_t item);
