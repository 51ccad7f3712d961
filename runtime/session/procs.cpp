// The session layer's table of procedures from above, with an empty entry
// standing for one that does nothing.
#include "runtime/session/procs.h"

#include "runtime/base/procslots.h"

namespace session {

namespace {

constexpr SessionProcs Empty{
    .Supervise = [] {},
    .ShowStatusPage = [](std::uint8_t) {},
    .StopWatch = [] {},
    .FreezeTime = [](bool) { return false; },
    .RestartInactivity = [] {},
    .InstallWatchHandlers = [] {},
};
// Every entry has its empty procedure above and its line in SessionInstall.
static_assert(sizeof(SessionProcs) == 6 * sizeof(void (*)()));

SessionProcs Installed = Empty;

}  // namespace

void SessionInstall(const SessionProcs* procs) {
  Installed = procs ? *procs : Empty;
  OrEmpty(Installed.Supervise, Empty.Supervise);
  OrEmpty(Installed.ShowStatusPage, Empty.ShowStatusPage);
  OrEmpty(Installed.StopWatch, Empty.StopWatch);
  OrEmpty(Installed.FreezeTime, Empty.FreezeTime);
  OrEmpty(Installed.RestartInactivity, Empty.RestartInactivity);
  OrEmpty(Installed.InstallWatchHandlers, Empty.InstallWatchHandlers);
}

const SessionProcs& SessionCalls() { return Installed; }

}  // namespace session
