// The key tests' door: the sysop's keyboard as a queue of PC key bytes, a
// clock whose waits hand over the caller's bytes piece by piece, the hotkey
// table emptied around each test, and what a hotkey handler saw. The terminal
// layer's key tests use it alone; those that need the log, the status line or
// the watch as well run where those layers are linked.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "runtime/host/clock.h"
#include "runtime/host/line.h"
#include "runtime/host/wait.h"
#include "runtime/records/exitinfo.h"
#include "runtime/terminal/display.h"
#include "runtime/terminal/keys.h"
#include "support/startdoor.h"
#include "support/termtest.h"

namespace keystest {

// The sysop's keyboard for the tests: bytes in PC key form, oldest first.
inline std::string LocalQueue;

inline bool FakeKeyPressed() { return !LocalQueue.empty(); }

inline std::uint8_t FakeReadKey() {
  if (LocalQueue.empty()) return 0;
  std::uint8_t b = static_cast<std::uint8_t>(LocalQueue[0]);
  LocalQueue.erase(0, 1);
  return b;
}

inline const terminal::LocalKeyProcs FakeLocal{FakeKeyPressed, FakeReadKey};

// A clock whose waits let the caller's bytes arrive: each wait advances one
// tick and, from the wait numbered DueAt on, hands over the next piece.
struct ScriptedClock {
  std::vector<std::string> Pieces;  // one piece per wait from DueAt on
  int DueAt = 1;
  int Waits = 0;
  std::vector<int> WaitLengths;
};

inline ScriptedClock Script;
inline std::uint32_t ScriptTicks = 100000;
inline std::uint32_t ScriptGetTicks() { return ScriptTicks; }
inline ClockTime ScriptNow() { return ClockTime{1995, 3, 7, 9, 5, 3, 7, 2}; }

inline void ScriptIdle(int ms) {
  ++Script.Waits;
  Script.WaitLengths.push_back(ms);
  ScriptTicks += static_cast<std::uint32_t>((ms + 54) / 55);
  int index = Script.Waits - Script.DueAt;
  if (index >= 0 && index < static_cast<int>(Script.Pieces.size())) LineFeedReceived(Script.Pieces[index]);
}

inline const ClockProcs ScriptProcs{ScriptGetTicks, ScriptNow, ScriptIdle};

inline void InstallScript(std::vector<std::string> pieces, int dueAt) {
  Script = ScriptedClock{};
  Script.Pieces = std::move(pieces);
  Script.DueAt = dueAt;
  ClockInstall(&ScriptProcs);
}

inline terminal::HotkeyHandler SavedHotkeys[terminal::HotkeySlots];

class Keys : public ::testing::Test {
 protected:
  void SetUp() override {
    testsupport::StartDoor({.Keyboard = &FakeLocal, .TimeFrozen = true});
    records::ExitInfo.TimeRemaining = 1000;
    records::ExitInfo.StatusLinePage = 1;
    for (int i = 0; i < terminal::HotkeySlots; ++i)
      SavedHotkeys[i] = terminal::SetHotkey(static_cast<std::uint8_t>(i), nullptr);
    LocalQueue.clear();
  }
  void TearDown() override {
    for (int i = 0; i < terminal::HotkeySlots; ++i) terminal::SetHotkey(static_cast<std::uint8_t>(i), SavedHotkeys[i]);
    testsupport::EndDoor();
  }
};

inline bool ScriptPending() { return Script.Waits - Script.DueAt + 1 < static_cast<int>(Script.Pieces.size()); }
inline bool InputLeft() { return !LocalQueue.empty() || (LineStatus() & LineInputWaiting) != 0; }

// Every key the program would read while input is left or still to come.
inline std::string ReadAll() {
  std::string keys;
  for (int guard = 0; guard < 100000; ++guard) {
    if (terminal::PollKeys()) {
      keys += static_cast<char>(terminal::GetKey());
    } else if (InputLeft()) {
      continue;
    } else if (ScriptPending()) {
      WaitForInput(55);
    } else {
      break;
    }
  }
  return keys;
}

using termtest::Printable;

inline int HotkeyCalls = 0;
inline bool EnabledInHandler = true;
inline std::string StopKeysInHandler;
inline std::string KeysReadInHandler;

inline void CountingHotkey() {
  ++HotkeyCalls;
  EnabledInHandler = terminal::HotkeysEnabled;
  StopKeysInHandler = terminal::StopKeys.Str();
}

// A handler that reads two keys itself, as a hotkey dialog would.
inline void ReadingHotkey() {
  ++HotkeyCalls;
  KeysReadInHandler += static_cast<char>(terminal::GetKey());
  KeysReadInHandler += static_cast<char>(terminal::GetKey());
}

inline void ReportCarrier() { std::fprintf(stderr, (LineStatus() & LineCarrier) ? "carrier up\n" : "DTR lowered\n"); }

}  // namespace keystest
