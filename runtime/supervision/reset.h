// The supervision layer as a whole: its modules back to their start state,
// then the layers below. The hotkey table is wiring and stays as installed.
#pragma once

namespace supervision {

void ResetSupervisionAndBelow();

}  // namespace supervision
