// The session layer's table of procedures from above, with an empty entry
// standing for one that does nothing.
#include "runtime/session/procs.h"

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

template <typename Proc>
void OrEmpty(Proc& entry, Proc empty) {
  if (entry == nullptr) entry = empty;
}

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
