// The host layer's start: it sits above every host module it sets up, so
// that none of them needs to call another to start.
#include "runtime/host/start.h"

#include <string>

#include "runtime/host/diagnostics.h"
#include "runtime/host/exit.h"
#include "runtime/host/files.h"
#include "runtime/host/settings.h"

void HostInit(int argc, char** argv) {
  ReloadHostSettings();
  for (const std::string& problem : Settings().Problems) Diagnose(problem);
  if (argc > 0 && argv && argv[0]) SetProgramPath(argv[0]);
  InstallSignalHandlers();
}
