// Placeholder: this module is being written; every operation does nothing yet.
#include "runtime/supervision/watch.h"
std::int32_t LastTickCount = 0;
std::uint16_t MinuteTicks = 0;
bool TimeFrozen = false;
void (*TimeWarningHandler)(std::uint16_t) = nullptr;
void CountTicks() {}
void SuperviseCall() {}
void AdjustTime(std::int16_t) {}
void SupervisedDelay(std::uint16_t) {}
void DefaultTimeWarning(std::uint16_t) {}
bool DefaultInactivity(std::uint16_t) { return false; }
void InstallDefaultWatchHandlers() {}
