// The terminal layer as a whole: its modules back to their start state, then
// the layers below. The windows and the language texts keep no state.
#pragma once

namespace terminal {

void ResetTerminalAndBelow();

}  // namespace terminal
