#include "runtime/usereditor/reset.h"

#include "runtime/supervision/reset.h"
#include "runtime/usereditor/usereditor.h"

void ResetUserEditorAndBelow() {
  ResetUserEditor();
  ResetSupervisionAndBelow();
}
