// Key input: the sysop's keyboard and the caller's line merged into one stream
// of keys in PC form, with the supervision that every poll carries.
#include "runtime/terminal/keys.h"

#include <string_view>

#include "runtime/base/pckeys.h"
#include "runtime/host/clock.h"
#include "runtime/host/console.h"
#include "runtime/host/exit.h"
#include "runtime/host/line.h"
#include "runtime/host/screen.h"
#include "runtime/host/wait.h"
#include "runtime/terminal/display.h"
#include "runtime/terminal/fossil.h"
#include "runtime/terminal/procs.h"
#include "runtime/terminal/termstate.h"
#include "runtime/util/text.h"

namespace terminal {

[[maybe_unused]] constexpr std::uint16_t KestraModule = 0x0035;

namespace {

// The hotkey table is wiring, not state: the reset leaves it as installed
// (and empties the inactivity handler).
HotkeyHandler Hotkeys[HotkeySlots];
InactivityProc Inactivity = nullptr;

struct KeyState {
  CountedString LocalKeys;
  CountedString RemoteKeys;
  bool RemotePairPending = false;
  bool LastKeyLocal = false;
  bool HotkeysEnabled = true;
  std::uint16_t IdleTicks = 0;
  std::uint16_t IdleTicksReported = 0;
  bool UserEditorOpen = false;
  // Polls that may still stand on the last one, which found no key, and the
  // clock's wait count when it was made.
  int QuietPollsLeft = 0;
  std::uint32_t QuietSinceWaits = 0;
};
KeyState Keys;

}  // namespace

const CountedString& LocalKeys = Keys.LocalKeys;
const CountedString& RemoteKeys = Keys.RemoteKeys;
const bool& RemotePairPending = Keys.RemotePairPending;
const bool& LastKeyLocal = Keys.LastKeyLocal;
const bool& HotkeysEnabled = Keys.HotkeysEnabled;
const std::uint16_t& IdleTicks = Keys.IdleTicks;
const std::uint16_t& IdleTicksReported = Keys.IdleTicksReported;
const bool& UserEditorOpen = Keys.UserEditorOpen;
const HotkeyHandler (&HotkeyTable)[HotkeySlots] = Hotkeys;
const InactivityProc& InactivityHandler = Inactivity;

namespace {

// A source is read only below this fill; one poll adds at most four
// characters (ESC "[" and a caller's 0x00 pair), so a buffer never reaches
// the 255-character limit.
constexpr std::size_t BufferLimit = 250;

// After a remote 0x00 the code byte must already be on its way.
constexpr int NulFollowQueries = 255;
// A lone ESC is told from the start of a sequence by 10 x 10 ms of silence.
constexpr int EscWaits = 10;
// The byte after ESC "[" gets 25 x 10 ms: plenty for a slow or laggy line,
// short enough that a caller sending a bare ESC "[" cannot freeze the
// sysop's keyboard and the inactivity check. After it, ESC and "[" are plain keys.
constexpr int CsiWaits = 25;
constexpr int ShortWaitMs = 10;
// GetKey blocks this long (one tick) after each empty poll.
constexpr int KeyWaitMs = 55;
constexpr std::uint16_t MinuteOfTicks = static_cast<std::uint16_t>(TicksPerMinute);
// Bytes that share one stop-key poll: an output buffer.
constexpr std::size_t BytesPerPoll = 128;
// Polls that stand on one that found no key (see PollKeys).
constexpr int PollsOnAQuietPoll = 7;

struct KeyRow {
  std::uint8_t Received;
  std::uint8_t Code;  // the extended key it stands for
};

// Caller's control characters that stand for editing keys.
constexpr KeyRow RemoteControlKeys[] = {
    {KeyCtrlA, ScanCtrlLeft},   // word left
    {KeyCtrlC, ScanPgDn},       // page down
    {KeyCtrlF, ScanCtrlRight},  // word right
    {KeyCtrlG, ScanDel},        // delete
    {KeyCtrlR, ScanPgUp},       // page up
    {KeyCtrlV, ScanIns},        // insert
    {KeyRubout, ScanDel},       // DEL: delete
};

// Final bytes of the caller's ESC "[" cursor sequences.
constexpr KeyRow RemoteCursorKeys[] = {
    {'A', ScanUp}, {'B', ScanDown}, {'C', ScanRight}, {'D', ScanLeft}, {'H', ScanHome}, {'K', ScanEnd},
};

const LocalKeyProcs ConsoleKeys{ConsoleKeyPressed, ConsoleReadKey};
const LocalKeyProcs* Local = &ConsoleKeys;

template <std::size_t N>
int FindCode(const KeyRow (&table)[N], std::uint8_t received) {
  for (const KeyRow& row : table)
    if (row.Received == received) return row.Code;
  return -1;
}

void AppendExtended(CountedString& buffer, std::uint8_t code) {
  buffer.Append('\0');
  buffer.Append(static_cast<char>(code));
}

// A short pause in a partial-sequence wait. When a local key is already
// waiting, a wait that returns on input would return at once, so sleep plainly.
void ShortWait() {
  if (Local->KeyPressed()) WaitDelay(ShortWaitMs);
  else WaitForInput(ShortWaitMs);
}

// Asks up to waits + 1 times for a received byte, pausing in between.
bool AwaitRemoteByte(int waits, bool supervise) {
  for (int i = 0;; ++i) {
    if (ByteAvailable()) return true;
    if (i == waits) return false;
    if (supervise) TerminalCalls().Supervise();
    ShortWait();
  }
}

void RunHotkey(std::uint8_t code) {
  Keys.HotkeysEnabled = false;
  CountedString savedStopKeys = SetStopKeysAside();
  Hotkeys[code]();
  RestoreStopKeys(savedStopKeys);
  Keys.HotkeysEnabled = true;
}

void PollLocalKeyboard() {
  if (LocalKeys.Length() >= BufferLimit || !Local->KeyPressed()) return;
  std::uint8_t key = Local->ReadKey();
  if (key != 0) {
    Keys.LocalKeys.Append(static_cast<char>(key));
    return;
  }
  std::uint8_t code = Local->ReadKey();
  bool functionKey = code >= ScanF1 && code <= ScanF10;
  bool pageKeyOnly = functionKey && code != ScanF8 && code != ScanF9;
  if (!pageKeyOnly) {
    if (code < HotkeySlots && Hotkeys[code] != nullptr && HotkeysEnabled) RunHotkey(code);
    else if (code != ScanF8 && code != ScanF9) AppendExtended(Keys.LocalKeys, code);
  }
  // Pages 11-20 ask for a redraw even of the page on show.
  if (functionKey && !UserEditorOpen) TerminalCalls().ShowStatusPage(static_cast<std::uint8_t>(10 + code - ScanF1 + 1));
}

// One of the queries after a caller's 0x00: a full status read, so the line
// looks at the kernel afresh each time (the code byte may come in a read of its own).
bool FollowingByteArrived() { return !LocalOnly && (FossilStatus() & FossilInputWaiting) != 0; }

void DecodeRemoteNul() {
  for (int i = 0; i < NulFollowQueries; ++i) {
    if (FollowingByteArrived()) {
      AppendExtended(Keys.RemoteKeys, ReceiveByte());
      return;
    }
  }
  // Nothing behind it: the 0x00 is dropped.
}

// A byte that did not continue an ESC sequence is a plain key, except 0x00:
// kept bare it would pair with whatever key came next, so it is read as the
// lead of the caller's extended key.
void AppendUnmatched(std::uint8_t byte) {
  if (byte == 0) DecodeRemoteNul();
  else Keys.RemoteKeys.Append(static_cast<char>(byte));
}

void DecodeRemoteEscape() {
  if (!AwaitRemoteByte(EscWaits, false)) {
    Keys.RemoteKeys.Append(static_cast<char>(KeyEscape));
    return;
  }
  std::uint8_t second = ReceiveByte();
  if (second != '[') {
    Keys.RemoteKeys.Append(static_cast<char>(KeyEscape));
    AppendUnmatched(second);
    return;
  }
  if (!AwaitRemoteByte(CsiWaits, true)) {
    Keys.RemoteKeys.Append("\x1b[");
    return;
  }
  std::uint8_t third = ReceiveByte();
  int code = FindCode(RemoteCursorKeys, third);
  if (code >= 0) {
    AppendExtended(Keys.RemoteKeys, static_cast<std::uint8_t>(code));
  } else {
    Keys.RemoteKeys.Append("\x1b[");
    AppendUnmatched(third);
  }
}

void PollRemoteLine() {
  if (LocalLogin || RemoteKeys.Length() >= BufferLimit || !ByteAvailable()) return;
  std::uint8_t byte = ReceiveByte();
  if (byte == 0) {
    DecodeRemoteNul();
  } else if (byte == KeyEscape) {
    DecodeRemoteEscape();
  } else {
    int code = FindCode(RemoteControlKeys, byte);
    if (code >= 0) AppendExtended(Keys.RemoteKeys, static_cast<std::uint8_t>(code));
    else Keys.RemoteKeys.Append(static_cast<char>(byte));
  }
}

// A key read by a poll waits in one of the buffers.
bool KeyWaiting() { return !LocalKeys.Empty() || !RemoteKeys.Empty(); }

}  // namespace

void CheckInactivity() {
  if (KeyWaiting()) {
    Keys.IdleTicks = 0;
    Keys.IdleTicksReported = 0;
  }
  if (static_cast<std::uint16_t>(IdleTicks - IdleTicksReported) <= MinuteOfTicks) return;
  Keys.IdleTicksReported = IdleTicks;
  if (Inactivity == nullptr) return;
  if (!Inactivity(static_cast<std::uint16_t>(IdleTicks / MinuteOfTicks))) return;
  TerminalCalls().WriteLogLine("Keyboard inactivity timeout. User disconnected.");
  SetDtr(false);
  ExitProgram(0);
}

namespace {

std::uint8_t TakeFirst(CountedString& buffer) {
  std::uint8_t key = buffer.Byte(0);
  buffer.Erase(0);
  return key;
}

std::uint8_t TakeLocal() {
  Keys.LastKeyLocal = true;
  return TakeFirst(Keys.LocalKeys);
}

std::uint8_t TakeRemote() {
  bool takingCode = RemotePairPending;
  Keys.RemotePairPending = false;
  std::uint8_t key = TakeFirst(Keys.RemoteKeys);
  // The code half of a pair is never itself a lead, even when it is 0x00.
  if (!takingCode && key == 0 && !RemoteKeys.Empty()) Keys.RemotePairPending = true;
  Keys.LastKeyLocal = false;
  return key;
}

// Blocks until input may be there. While the caller's bytes are held back
// (output for the sysop only) the line would wake every wait at once, so
// sleep plainly in short steps instead.
void WaitBetweenPolls() {
  if (LocalOnly && (FossilStatus() & FossilInputWaiting) != 0) WaitDelay(ShortWaitMs);
  else WaitForInput(KeyWaitMs);
}

}  // namespace

void InstallLocalKeySource(const LocalKeyProcs* procs) { Local = procs ? procs : &ConsoleKeys; }

InactivityProc SetInactivityHandler(InactivityProc handler) {
  InactivityProc old = Inactivity;
  Inactivity = handler;
  return old;
}

HotkeyHandler SetHotkey(std::uint8_t code, HotkeyHandler handler) {
  if (code >= HotkeySlots) return nullptr;
  HotkeyHandler old = Hotkeys[code];
  Hotkeys[code] = handler;
  return old;
}

void ClearHotkeys() {
  for (HotkeyHandler& slot : Hotkeys) slot = nullptr;
}

bool PollKeys() {
  CheckSignals();
  // Before start-up only the console counts (plus a key put back meanwhile).
  if (!DoorActive) return !LocalKeys.Empty() || Local->KeyPressed();
  // With the console and a real line, a poll that found no key stands for the
  // next few while the door does not wait: the line looks at its kernel only
  // at every 16th status read (a poll makes two) and the console once per step
  // of the coarse clock, so those polls, made while output runs, could only
  // find the same. A wait, or a key put into a buffer, ends it.
  if (Keys.QuietPollsLeft > 0 && Keys.QuietSinceWaits == ClockWaitCount() && !KeyWaiting()) {
    --Keys.QuietPollsLeft;
    return false;
  }
  TerminalCalls().Supervise();
  PollLocalKeyboard();
  PollRemoteLine();
  CheckInactivity();
  bool found = KeyWaiting();
  Keys.QuietPollsLeft = found || KeyPollSpan() == 1 ? 0 : PollsOnAQuietPoll;
  Keys.QuietSinceWaits = ClockWaitCount();
  return found;
}

std::uint8_t GetKey() {
  if (!DoorActive) {
    if (!LocalKeys.Empty()) return TakeLocal();
    Keys.LastKeyLocal = true;
    return Local->ReadKey();
  }
  while (!PollKeys()) {
    util::ReleaseTimeSlice();
    WaitBetweenPolls();
  }
  if (RemotePairPending && !RemoteKeys.Empty()) return TakeRemote();
  if (!LocalKeys.Empty()) return TakeLocal();
  return TakeRemote();
}

std::uint8_t WaitForKey(const CountedString& accepted) {
  for (;;) {
    std::uint8_t key = GetKey();
    if (key == 0) GetKey();  // the code of an extended key is dropped
    if (accepted.View().find(static_cast<char>(key)) != std::string_view::npos) return key;
  }
}

std::uint8_t CursorColumn() { return static_cast<std::uint8_t>(ScreenWhereX()); }

std::uint8_t CursorRow() { return static_cast<std::uint8_t>(ScreenWhereY()); }

void PushBackKey(std::uint8_t key, bool local) {
  char ch = static_cast<char>(key);
  (local ? Keys.LocalKeys : Keys.RemoteKeys).Insert(0, std::string_view(&ch, 1));
}

void QueueKeys(std::string_view keys, bool local) { (local ? Keys.LocalKeys : Keys.RemoteKeys).Append(keys); }

CallerKeys SetCallerKeysAside() {
  CallerKeys aside{Keys.RemoteKeys, Keys.RemotePairPending};
  Keys.RemoteKeys.Clear();
  Keys.RemotePairPending = false;
  return aside;
}

void TakeBackCallerKeys(const CallerKeys& aside) {
  CountedString keys = aside.Keys;
  keys.Append(Keys.RemoteKeys.View());
  Keys.RemoteKeys = keys;
  Keys.RemotePairPending = aside.PairPending;
}

void SetHotkeysEnabled(bool enabled) { Keys.HotkeysEnabled = enabled; }

bool SetUserEditorOpen(bool open) {
  bool previous = Keys.UserEditorOpen;
  Keys.UserEditorOpen = open;
  return previous;
}

void AddIdleTicks(std::uint16_t ticks) { Keys.IdleTicks = static_cast<std::uint16_t>(Keys.IdleTicks + ticks); }

void SetIdleTicks(std::uint16_t idle, std::uint16_t reported) {
  Keys.IdleTicks = idle;
  Keys.IdleTicksReported = reported;
}

// The console and the line look at their kernels at most once per step of
// the coarse clock (a few milliseconds) and the tick count moves 18 times a
// second, so polls between bytes nanoseconds apart could only find what the
// poll before them found, but for the chance of timing.
std::size_t KeyPollSpan() {
  if (Local != &ConsoleKeys) return 1;
  if (DoorActive && !LocalLogin && CommPort != NoCommPort && LineDeviceFd() < 0) return 1;
  return BytesPerPoll;
}

void ResetKeys() {
  Keys = KeyState{};
  Inactivity = nullptr;
  Local = &ConsoleKeys;
}

}  // namespace terminal
