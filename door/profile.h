// The door program: start-up flow, the profile menu and the field edits.
// This module owns the menu state (CurrentItem, ShownItem).
#pragma once

#include <cstdint>

namespace door {

// Program entry: start-up, menu; ends only through the runtime's exit.
[[noreturn]] void RunDoor(int argc, char** argv);
// The status line's credit and help texts, and the time hotkeys moved off the
// cursor keys to Ctrl-PgUp / Ctrl-PgDn (start-up, after the configuration).
void PrepareMenu();
void DrawLabels();
void DrawAnswers();
// The menu loop: never returns (ESC ends the program through ExitBanner).
[[noreturn]] void ProfileMenu();
// One pass of the menu loop: highlight, one key, its action. True after an
// edit, when the loop redraws every answer.
bool ProfileMenuStep();
// CurrentItem and ShownItem back to 1; the selected item.
void ResetMenu();
std::uint8_t MenuCurrentItem();
[[noreturn]] void ExitBanner();
void EditItem(std::uint8_t item);

}  // namespace door
