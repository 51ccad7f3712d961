// Starting the host layer: the one place where its modules are set up for a
// program, in the order below.
#pragma once

// Reads the host settings from the environment and queues a cause line for
// each value not taken as given (the settings only parse), records the
// program path (argv[0]) for the door directory, and installs the signal
// handlers (SIGHUP -> carrier loss, SIGPIPE ignored, SIGTERM/SIGINT ->
// orderly end).
void HostInit(int argc, char** argv);
