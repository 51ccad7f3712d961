// The one place where the layers are joined. A lower layer reaches a higher
// one only through its table of procedures; every table is installed here, in
// the order below, so start-up order can be read in one function.
#include "door/runtime_start.h"

#include "door/profile.h"
#include "doorconfig/doorconfig.h"
#include "runtime/host/exit.h"
#include "runtime/host/settings.h"
#include "runtime/session/external.h"
#include "runtime/session/language.h"
#include "runtime/session/nodefiles.h"
#include "runtime/session/procs.h"
#include "runtime/session/shutdown.h"
#include "runtime/session/startup.h"
#include "runtime/supervision/hotkeys.h"
#include "runtime/supervision/statusline.h"
#include "runtime/supervision/watch.h"
#include "runtime/terminal/procs.h"
#include "runtime/usereditor/reset.h"
#include "runtime/usereditor/usereditor.h"

namespace door {

namespace {

// Terminal layer: what the key poll, the output device, the code filter, the
// screen windows and the display files need from the session and supervision
// layers.
constexpr terminal::TerminalProcs ForTerminal{
    .Supervise = supervision::SuperviseCall,
    .ShowStatusPage = supervision::ShowStatusPage,
    .WriteLogLine = session::WriteLogLine,
    .ShowNodeMessages = session::ShowNodeMessages,
    .RunExternal = session::RunExternal,
    .SupervisedDelay = supervision::SupervisedDelay,
    .Language = {.Text = session::LanguageText,
                 .FormatDate = session::FormatDate,
                 .Name = session::LanguageName,
                 .DisplayDir = session::LanguageDisplayDir},
};

// Session layer: door start-up, the way out and external programs reach the
// supervision layer.
constexpr session::SessionProcs ForSession{
    .Supervise = supervision::SuperviseCall,
    .ShowStatusPage = supervision::ShowStatusPage,
    .StopWatch = supervision::StopWatch,
    .FreezeTime = supervision::FreezeTime,
    .RestartInactivity = supervision::RestartInactivity,
    .InstallWatchHandlers = supervision::InstallDefaultWatchHandlers,
};

}  // namespace

void InstallRuntimeSlots() {
  terminal::TerminalInstall(&ForTerminal);
  session::SessionInstall(&ForSession);
}

void StartRuntime(int argc, char** argv) {
  // The exit handler first, as the program's exit procedure: every way out
  // from here on ends the run in order.
  SetExitProc(session::DoorExitHandler);
  session::RuntimeInit(argc, argv);
  InstallRuntimeSlots();
  supervision::InstallDefaultHotkeys();
  usereditor::InstallUserEditorHotkey();
}

// From the top down: a higher module may give back what it holds through a
// lower one (files, the line), which is still in service then.
void ResetRuntime() {
  ReloadHostSettings();
  // The door and its configuration.
  ResetMenu();
  doorconfig::ResetDoorConfig();
  // The user editor, supervision, session, terminal, records, helpers and
  // host layers, each from its own top down.
  usereditor::ResetUserEditorAndBelow();
}

}  // namespace door
