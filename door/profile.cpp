// Placeholder: the door program is being written.
#include "door/profile.h"

#include "runtime/host/exit.h"
#include "runtime/session/startup.h"

void RunDoor(int argc, char** argv) {
  RuntimeInit(argc, argv);
  DoorStartUp();
  ExitProgram(0);
}
void DrawLabels() {}
void DrawAnswers() {}
void ProfileMenu() {}
void ExitBanner() { ExitProgram(0); }
void EditItem(std::uint8_t) {}
