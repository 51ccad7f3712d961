#include "door/profile.h"

int main(int argc, char** argv) {
  RunDoor(argc, argv);
  return 0;
}
