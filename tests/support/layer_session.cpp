// The session layer's test program: kestra_session and the layers below.
// The terminal layer's table has the session's entries (the log, node
// messages, programs, the language texts); the supervision layer's entries
// of both tables stay empty: no watch, no status line.
#include "runtime/host/settings.h"
#include "runtime/session/external.h"
#include "runtime/session/language.h"
#include "runtime/session/nodefiles.h"
#include "runtime/session/procs.h"
#include "runtime/session/reset.h"
#include "runtime/session/shutdown.h"
#include "runtime/terminal/procs.h"
#include "support/layer.h"

namespace testsupport {

namespace {

constexpr TerminalProcs ForTerminal{
    .Supervise = nullptr,
    .ShowStatusPage = nullptr,
    .WriteLogLine = WriteLogLine,
    .ShowNodeMessages = ShowNodeMessages,
    .RunExternal = RunExternal,
    .SupervisedDelay = nullptr,
    .Language = {.Text = LanguageText,
                 .FormatDate = FormatDate,
                 .Name = LanguageName,
                 .DisplayDir = LanguageDisplayDir},
};

}  // namespace

void ResetLayers() {
  ReloadHostSettings();
  ResetSessionAndBelow();
}

void InstallLayerSlots() {
  TerminalInstall(&ForTerminal);
  SessionInstall(nullptr);
}

void FreezeCallersTime(bool) {}

}  // namespace testsupport
