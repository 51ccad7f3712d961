// The user editor's layer as a whole: the form back to its start state, then
// the layers below.
#pragma once

namespace usereditor {

void ResetUserEditorAndBelow();

}  // namespace usereditor
