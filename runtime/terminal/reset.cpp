/*
 * Runs the terminal modules' resets one after another, with the records layer's reset last.
 */
#include "runtime/terminal/reset.h"

#include "runtime/records/reset.h"
#include "runtime/terminal/codes.h"
#include "runtime/terminal/display.h"
#include "runtime/terminal/editline.h"
#include "runtime/terminal/fossil.h"
#include "runtime/terminal/interp.h"
#include "runtime/terminal/keys.h"
#include "runtime/terminal/output.h"

namespace terminal {

void ResetTerminalAndBelow() {
  ResetDisplay();
  ResetEditLine();
  ResetKeys();
  ResetCodes();
  ResetInterpreter();
  // Shared state from termstate.h, such as LocalOnly and AvatarInsert, goes back here.
  ResetOutput();
  ResetFossil();
  records::ResetRecordsAndBelow();
}

}  // namespace terminal
