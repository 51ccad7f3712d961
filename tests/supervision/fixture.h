// A door session for the supervision tests: test clock, in-memory caller's
// line (or a local login), the door output device and a fresh record.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "runtime/host/clock.h"
#include "runtime/host/console.h"
#include "runtime/host/line.h"
#include "runtime/host/screen.h"
#include "runtime/session/exitinfo.h"
#include "runtime/session/startup.h"
#include "runtime/supervision/hotkeys.h"
#include "runtime/supervision/statusline.h"
#include "runtime/supervision/watch.h"
#include "runtime/terminal/display.h"
#include "runtime/terminal/fossil.h"
#include "runtime/terminal/keys.h"
#include "runtime/terminal/output.h"
#include "runtime/terminal/termstate.h"
#include "support/startdoor.h"
#include "support/testclock.h"

namespace supervision_test {

inline void PutConfigString(std::size_t offset, std::string_view text) {
  records::SetConfigField(offset, text, CountedString::MaxLength);
}

// The status line's colours as door start-up sets them.
inline void StatusColours() {
  records::SetConfigByte(records::ConfigOffset::StatusFore, 0);
  records::SetConfigByte(records::ConfigOffset::StatusBack, 7);
  records::SetConfigByte(records::ConfigOffset::ChatFlagFore, 7);
  records::SetConfigByte(records::ConfigOffset::ChatFlagBack, 0);
}

// A caller on the in-memory line; what the door sends is taken with Sent().
inline void StartRemote(testsupport::Terminal modes = testsupport::Terminal::Plain) {
  testsupport::StartDoor({.Modes = modes});
  StatusColours();
}

inline void StartLocal() {
  testsupport::StartDoor({.LocalLogin = true});
  StatusColours();
}

inline void Stop() {
  testsupport::EndDoor();
  supervision::InstallDefaultHotkeys();
}

inline std::string Sent() { return LineTakeSent(); }

// Row r (zero-based) of the local screen: its characters / its attributes.
inline std::string Row(int r) {
  std::string s;
  for (int c = 0; c < ScreenColumns; ++c) s += static_cast<char>(ScreenCharAt(c, r));
  return s;
}
inline std::string Attrs(int r) {
  std::string s;
  for (int c = 0; c < ScreenColumns; ++c) s += static_cast<char>(ScreenAttrAt(c, r));
  return s;
}

inline std::string Padded(std::string s, std::size_t n = 80) {
  if (s.size() < n) s.append(n - s.size(), ' ');
  return s;
}

// For death tests: the exit procedure reports the fields the BBS takes back.
inline void ReportTimeFields() {
  std::fprintf(stderr, "TimeRemaining=%u MinutesUsed=%d Security=%u\n", records::ExitInfo.TimeRemaining,
               records::ExitInfo.User.MinutesUsed, records::ExitInfo.User.Security);
}

}  // namespace supervision_test
