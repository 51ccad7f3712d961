#include "runtime/terminal/procs.h"

#include <gtest/gtest.h>

#include "runtime/terminal/texts.h"

namespace {

int Supervised = 0;

// A table with one entry: the others do nothing and give empty texts.
TEST(TerminalProcs, AnEmptyEntryDoesNothing) {
  const TerminalProcs installed = TerminalCalls();
  TerminalProcs onlySupervision{};
  onlySupervision.Supervise = [] { ++Supervised; };
  TerminalInstall(&onlySupervision);
  Supervised = 0;
  const TerminalProcs& calls = TerminalCalls();
  calls.Supervise();
  calls.ShowStatusPage(11);
  calls.WriteLogLine("a line");
  calls.ShowNodeMessages();
  calls.RunExternal("program");
  calls.SupervisedDelay(1000);
  EXPECT_EQ(Supervised, 1);
  EXPECT_EQ(CallerText(65).Str(), "");
  EXPECT_EQ(CallerDate("03-07-95", 0).Str(), "");
  EXPECT_EQ(CallerLanguageName().Str(), "");
  EXPECT_EQ(CallerDisplayDir().Str(), "");
  TerminalInstall(nullptr);
  TerminalCalls().Supervise();
  EXPECT_EQ(Supervised, 1);
  TerminalInstall(&installed);
}

}  // namespace
