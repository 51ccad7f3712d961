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
  static constexpr TerminalProcs ForTerminal{
      .Supervise = SuperviseCall,
      .ShowStatusPage = ShowStatusPage,
      .WriteLogLine = WriteLogLine,
      .ShowNodeMessages = ShowNodeMessages,
      .RunExternal = RunExternal,
      .SupervisedDelay = SupervisedDelay,
      .Language = {.Text = LanguageText,
                   .FormatDate = FormatDate,
                   .Name = LanguageName,
                   .DisplayDir = LanguageDisplayDir},
  };
  static constexpr SessionProcs ForSession{
      .Supervise = SuperviseCall,
      .ShowStatusPage = ShowStatusPage,
      .StopWatch = StopWatch,
      .FreezeTime = FreezeTime,
      .RestartInactivity = RestartInactivity,
      .InstallWatchHandlers = InstallDefaultWatchHandlers,
  };
  TerminalInstall(&ForTerminal);
  SessionInstall(&ForSession);
}

}  // namespace testsupport
