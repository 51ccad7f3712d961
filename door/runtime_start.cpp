// The one place where the layers are joined. A lower layer reaches a higher
// one only through a procedure slot; every slot is installed here, in the
// order below, so start-up order can be read in one function.
#include "door/runtime_start.h"

#include "runtime/session/external.h"
#include "runtime/session/language.h"
#include "runtime/session/nodefiles.h"
#include "runtime/session/shutdown.h"
#include "runtime/session/startup.h"
#include "runtime/supervision/hotkeys.h"
#include "runtime/supervision/statusline.h"
#include "runtime/supervision/watch.h"
#include "runtime/terminal/codes.h"
#include "runtime/terminal/keys.h"
#include "runtime/terminal/output.h"
#include "runtime/terminal/texts.h"
#include "runtime/usereditor/usereditor.h"

namespace {

const LanguageProcs SessionLanguage{LanguageText, FormatDate, LanguageName, LanguageDisplayDir};

// The watch's clock stopped or running again; returns how it was.
bool SwapTimeFrozen(bool frozen) {
  bool was = TimeFrozen;
  TimeFrozen = frozen;
  return was;
}

}  // namespace

void InstallRuntimeSlots() {
  // Terminal layer: what the key poll, the output device, the code filter and
  // the display files need from the session and supervision layers.
  SuperviseProc = SuperviseCall;
  ShowStatusPageProc = ShowStatusPage;
  WriteLogLineProc = WriteLogLine;
  ShowNodeMessagesProc = ShowNodeMessages;
  RunExternalProc = RunExternal;
  SupervisedDelayProc = SupervisedDelay;
  InstallLanguageProcs(&SessionLanguage);
  // Session layer: the way out, external programs and door start-up reach
  // the supervision layer.
  StopWatchProc = StopWatch;
  FreezeTimeProc = SwapTimeFrozen;
  InstallWatchHandlersProc = InstallDefaultWatchHandlers;
}

void StartRuntime(int argc, char** argv) {
  RuntimeInit(argc, argv);
  InstallRuntimeSlots();
  InstallDefaultHotkeys();
  InstallUserEditorHotkey();
}
