// Saving and restoring rectangles of the local screen with cursor, attributes
// and status-line page. Only the local screen is touched.
#pragma once

#include <cstdint>

namespace terminal {

struct ScreenSave;  // header of 8 bytes, then the cells

ScreenSave* SaveWindow(std::uint8_t left, std::uint8_t top, std::uint8_t width, std::uint8_t height);
void RestoreWindow(ScreenSave* save);  // frees the block

}  // namespace terminal
