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

constexpr terminal::TerminalProcs ForTerminal{
    .Supervise = nullptr,
    .ShowStatusPage = nullptr,
    .WriteLogLine = session::WriteLogLine,
    .ShowNodeMessages = session::ShowNodeMessages,
    .RunExternal = session::RunExternal,
    .SupervisedDelay = nullptr,
    .Language = {.Text = session::LanguageText,
                 .FormatDate = session::FormatDate,
                 .Name = session::LanguageName,
                 .DisplayDir = session::LanguageDisplayDir},
};

}  // namespace

void ResetLayers() {
  ReloadHostSettings();
  session::ResetSessionAndBelow();
}

void InstallLayerSlots() {
  terminal::TerminalInstall(&ForTerminal);
  session::SessionInstall(nullptr);
}

void FreezeCallersTime(bool) {}

}  // namespace testsupport
