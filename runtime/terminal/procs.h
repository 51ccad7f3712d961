// What the terminal layer calls in the layers above it: one table of
// procedures, installed once at start-up (door/runtime_start.cpp). An empty
// entry does nothing (a language text is then empty), so callers call every
// entry as it stands.
#pragma once

#include <cstdint>
#include <string_view>

#include "runtime/terminal/texts.h"

namespace terminal {

struct TerminalProcs {
  // The watch over the call that every key poll and partial-sequence wait
  // runs (the supervision layer's SuperviseCall).
  void (*Supervise)();
  // Draws a status-line page; pages 11-20 redraw even the page on show (the
  // supervision layer's ShowStatusPage): the status-line function keys and a
  // screen window put back whole.
  void (*ShowStatusPage)(std::uint8_t page);
  // Appends a line to the BBS log (the session layer's WriteLogLine).
  void (*WriteLogLine)(std::string_view text);
  // Shows and deletes the messages other nodes left for this one; run after
  // every clear of the screen (the session layer's ShowNodeMessages).
  void (*ShowNodeMessages)();
  // Runs a program for Ctrl-X ... "|" (the session layer's RunExternal).
  void (*RunExternal)(std::string_view commandLine);
  // Waits while serving the call, for Ctrl-W (the supervision layer's SupervisedDelay).
  void (*SupervisedDelay)(std::uint16_t ms);
  // The caller's language texts (the session layer's language module), as
  // the terminal layer reads them through texts.h.
  LanguageProcs Language;
};

// Installs the table (copied); nullptr empties every entry.
void TerminalInstall(const TerminalProcs* procs);
// The table as installed, every entry callable.
const TerminalProcs& TerminalCalls();

}  // namespace terminal
