// Placeholder: this module is being written; every operation does nothing yet.
#include "runtime/terminal/display.h"
CountedString StopKeys;
bool DisplayRunning = false;
std::uint8_t DisplayPaging = 0;
std::uint8_t ShowFile(const CountedString&, const CountedString&, std::uint8_t) { return 1; }
void SetStopKeys(const CountedString& keys) { StopKeys = keys; }
bool StopKeyPressed() { return false; }
std::uint8_t WaitStopKey() { return 0; }
void FlushKeys() {}
