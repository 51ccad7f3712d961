// The sysop status line on rows 24-25 of the local screen: nine pages and
// page 10 (hidden). This module owns HelpLines, CreditLines and the refresh
// memory; the lines are read here and replaced through SetHelpLines and
// SetCreditLines.
#pragma once

#include <cstdint>

#include "runtime/base/countedstring.h"

namespace supervision {

extern const CountedString (&HelpLines)[2];
extern const CountedString (&CreditLines)[2];
// The texts of pages 9 and 6 that the door program puts in place at
// start-up: the help lines in place of the default ones, the credit lines
// (empty until then).
void SetHelpLines(const CountedString& line1, const CountedString& line2);
void SetCreditLines(const CountedString& line1, const CountedString& line2);

void ShowStatusPage(std::uint8_t page);
// The minute/clock refresh of pages 1 and 4 (run by SuperviseCall).
void RefreshStatusTime();
std::uint8_t StatusAttribute();
// Builds the two lines of a page (1-10) as they are drawn (tests, user editor).
void BuildStatusPage(std::uint8_t page, CountedString& line1, CountedString& line2);
// Back to the start state: the default help lines, no credit lines, nothing
// remembered of what the time refresh wrote.
void ResetStatusLine();

}  // namespace supervision
