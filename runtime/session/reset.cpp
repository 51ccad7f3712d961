/*
 * Chains the resets of the session modules, then the terminal layer's.
 */
#include "runtime/session/reset.h"

#include "runtime/session/exitinfo.h"
#include "runtime/session/language.h"
#include "runtime/session/nodefiles.h"
#include "runtime/session/startup.h"
#include "runtime/terminal/reset.h"

namespace session {

void ResetSessionAndBelow() {
  // Also releases the node lock that TakeNode took during door start-up.
  ResetStartup();
  ResetLanguage();
  ResetNodeFiles();
  ResetExitInfoFile();
  terminal::ResetTerminalAndBelow();
}

}  // namespace session
