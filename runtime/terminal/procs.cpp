// The terminal layer's table of procedures from above, with an empty entry
// standing for one that does nothing.
#include "runtime/terminal/procs.h"

#include "runtime/base/procslots.h"

namespace terminal {

namespace {

constexpr TerminalProcs Empty{
    .Supervise = [] {},
    .ShowStatusPage = [](std::uint8_t) {},
    .WriteLogLine = [](std::string_view) {},
    .ShowNodeMessages = [] {},
    .RunExternal = [](std::string_view) {},
    .SupervisedDelay = [](std::uint16_t) {},
    .Language =
        {
            .Text = [](std::uint16_t) { return CountedString(); },
            .FormatDate = [](std::string_view, std::uint8_t) { return CountedString(); },
            .Name = [] { return CountedString(); },
            .DisplayDir = [] { return CountedString(); },
        },
};
// Every entry has its empty procedure above and its line in TerminalInstall.
static_assert(sizeof(TerminalProcs) == 10 * sizeof(void (*)()));

TerminalProcs Installed = Empty;

}  // namespace

void TerminalInstall(const TerminalProcs* procs) {
  Installed = procs ? *procs : Empty;
  OrEmpty(Installed.Supervise, Empty.Supervise);
  OrEmpty(Installed.ShowStatusPage, Empty.ShowStatusPage);
  OrEmpty(Installed.WriteLogLine, Empty.WriteLogLine);
  OrEmpty(Installed.ShowNodeMessages, Empty.ShowNodeMessages);
  OrEmpty(Installed.RunExternal, Empty.RunExternal);
  OrEmpty(Installed.SupervisedDelay, Empty.SupervisedDelay);
  OrEmpty(Installed.Language.Text, Empty.Language.Text);
  OrEmpty(Installed.Language.FormatDate, Empty.Language.FormatDate);
  OrEmpty(Installed.Language.Name, Empty.Language.Name);
  OrEmpty(Installed.Language.DisplayDir, Empty.Language.DisplayDir);
}

const TerminalProcs& TerminalCalls() { return Installed; }

}  // namespace terminal
