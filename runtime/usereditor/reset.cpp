/*
 * Replaces the form's editing state first, then hands on to the supervision layer.
 */
#include "runtime/usereditor/reset.h"

#include "runtime/supervision/reset.h"
#include "runtime/usereditor/usereditor.h"

namespace usereditor {

void ResetUserEditorAndBelow() {
  ResetUserEditor();
  supervision::ResetSupervisionAndBelow();
}

}  // namespace usereditor
