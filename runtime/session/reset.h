// The session layer as a whole: its modules back to their start state, then
// the layers below. Shutdown and external programs keep no state.
#pragma once

namespace session {

void ResetSessionAndBelow();

}  // namespace session
