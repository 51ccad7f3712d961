// Both tables of procedures with every entry filled, as the door installs
// them (door/runtime_start.cpp), for the test programs that link the
// supervision layer but not the door.
#pragma once

#include "runtime/session/external.h"
#include "runtime/session/language.h"
#include "runtime/session/nodefiles.h"
#include "runtime/session/procs.h"
#include "runtime/session/shutdown.h"
#include "runtime/supervision/statusline.h"
#include "runtime/supervision/watch.h"
#include "runtime/terminal/procs.h"

namespace testsupport {

inline void InstallSupervisionSlots() {
  static constexpr terminal::TerminalProcs ForTerminal{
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
  static constexpr session::SessionProcs ForSession{
      .Supervise = supervision::SuperviseCall,
      .ShowStatusPage = supervision::ShowStatusPage,
      .StopWatch = supervision::StopWatch,
      .FreezeTime = supervision::FreezeTime,
      .RestartInactivity = supervision::RestartInactivity,
      .InstallWatchHandlers = supervision::InstallDefaultWatchHandlers,
  };
  terminal::TerminalInstall(&ForTerminal);
  session::SessionInstall(&ForSession);
}

}  // namespace testsupport
