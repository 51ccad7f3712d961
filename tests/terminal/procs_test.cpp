/*
 * Checks that a terminal call table with a single entry filled in can still be called throughout,
 * with the unset calls doing nothing or giving empty text.
 */
#include "runtime/terminal/procs.h"

#include <gtest/gtest.h>

#include "runtime/terminal/texts.h"

namespace {

int Supervised = 0;

// A table with one entry: the others do nothing and give empty texts.
TEST(TerminalProcs, AnEmptyEntryDoesNothing) {
  // Held by value so that the table in place before the test can be put back at the end.
  const terminal::TerminalProcs installed = terminal::TerminalCalls();
  terminal::TerminalProcs onlySupervision{};
  onlySupervision.Supervise = [] { ++Supervised; };
  terminal::TerminalInstall(&onlySupervision);
  Supervised = 0;
  const terminal::TerminalProcs& calls = terminal::TerminalCalls();
  calls.Supervise();
  calls.ShowStatusPage(11);
  calls.WriteLogLine("a line");
  calls.ShowNodeMessages();
  calls.RunExternal("program");
  calls.SupervisedDelay(1000);
  EXPECT_EQ(Supervised, 1);
  EXPECT_EQ(terminal::CallerText(65).Str(), "");
  EXPECT_EQ(terminal::CallerDate("03-07-95", 0).Str(), "");
  EXPECT_EQ(terminal::CallerLanguageName().Str(), "");
  EXPECT_EQ(terminal::CallerDisplayDir().Str(), "");
  // Installing null drops the counting entry, so the next Supervise leaves the count at 1.
  terminal::TerminalInstall(nullptr);
  terminal::TerminalCalls().Supervise();
  EXPECT_EQ(Supervised, 1);
  terminal::TerminalInstall(&installed);
}

}  // namespace
