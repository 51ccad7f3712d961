// The sysop's full-screen editor of the caller's user record (Alt+E).
// This module owns the editor's form state (the field being edited).
#pragma once

#include <cstddef>
#include <cstdint>

namespace usereditor {

void InstallUserEditorHotkey();
void UserEditor();
// Back to the start state: no form being edited.
void ResetUserEditor();
void DrawPackedScreen(const std::uint8_t* bytes, std::size_t count, int startColumn, int startRow);
// Draws the form image alone at the top left (what the editor shows first).
void DrawUserFormImage();
// Draw the password box, the flag box and the save box alone, each at its place.
void DrawUserPasswordImage();
void DrawUserFlagImage();
void DrawUserSaveImage();

}  // namespace usereditor
