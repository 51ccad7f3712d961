// Placeholder: this module is being written; every operation does nothing yet.
#include "runtime/supervision/statusline.h"
CountedString HelpLines[2];
CountedString CreditLines[2];
void ShowStatusPage(std::uint8_t) {}
void RefreshStatusTime() {}
std::uint8_t StatusAttribute() { return 0x70; }
void BuildStatusPage(std::uint8_t, CountedString& a, CountedString& b) { a.Clear(); b.Clear(); }
