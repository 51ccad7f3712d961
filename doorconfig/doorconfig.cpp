// Placeholder: this module is being written; every operation does nothing yet.
#include "doorconfig/doorconfig.h"
DoorConfigRecord DoorConfig{};
DosFile DoorConfigFile;
int LoadDoorConfig(std::string_view) { return 0; }
int StoreDoorConfig(std::string_view) { return 0; }
void CloseDoorConfig() {}
