// The sysop's console: the cells of screen memory shown on a terminal by
// difference against a shadow copy, and the terminal's keys handed to the
// key decoder. The terminal is taken at the first refresh or key read and
// given back exactly as it was on every way out.
#include "runtime/host/console.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "runtime/host/console_keys.h"
#include "runtime/host/diagnostics.h"
#include "runtime/host/exit.h"
#include "runtime/host/line.h"
#include "runtime/host/locks.h"
#include "runtime/host/monotonic.h"
#include "runtime/host/notices.h"
#include "runtime/host/screen.h"
#include "runtime/host/settings.h"

[[maybe_unused]] constexpr std::uint16_t KestraModule = 0x0004;  // module number of run-time error locations

namespace {

// Alternate screen, no autowrap (a cell in the last column must not scroll),
// cursor shown, default colours, cleared.
constexpr char EnterSequence[] = "\x1b[?1049h\x1b[?7l\x1b[?25h\x1b[0m\x1b[2J";
constexpr char LeaveSequence[] = "\x1b[0m\x1b[?7h\x1b[?25h\x1b[?1049l";
constexpr int RefreshSoonMs = 20;
// A terminal too small for the screen shows this instead of a clipped picture.
constexpr char SmallNotice[] = "enlarge this terminal to 80x25";
// How often the size is asked when no SIGWINCH can tell (a terminal that is
// not our controlling one).
constexpr int SizeCheckMs = 1000;
// How long a refresh waits for a terminal that does not take output; the
// caller's line must not stall behind a frozen sysop window.
constexpr int WriteStallMs = 500;
// PC colour number -> ANSI colour number.
constexpr std::uint8_t AnsiColour[8] = {0, 4, 2, 6, 1, 5, 3, 7};

struct ConsoleState {
  bool Configured = false;  // a terminal was chosen and opened
  int Fd = -1;
  bool IsTerminal = false;  // keys and termios only on a terminal
  bool Taken = false;       // raw mode and alternate screen are on
  bool Suspended = false;
  bool Lost = false;  // the terminal went away (hang-up, I/O error)
  bool SavedValid = false;
  termios Saved{};
  bool HandlersInstalled = false;
  // What the terminal shows, as far as we know.
  std::uint8_t Shadow[ScreenBytes] = {};
  bool ShadowValid = false;
  bool ClearFirst = false;  // the next refresh clears the terminal before drawing
  int TermAttr = -1;        // -1 unknown
  int TermColumn = 0;       // 1-based; 0 unknown
  int TermRow = 0;
  int CursorColumn = 0;  // where the cursor was last placed
  int CursorRow = 0;
  std::uint32_t Generation = 0;
  bool BellPending = false;
  bool Measured = false;  // Columns and Rows are the terminal's present size
  int Columns = 0;        // the terminal's size; 0 unknown (then drawn as 80 x 25)
  int Rows = 0;
  bool Small = false;        // smaller than the screen: the notice is shown instead
  bool SizeSignals = false;  // SIGWINCH reaches us for this terminal
  std::int64_t SizeCheckedMs = 0;
  std::int64_t LastRefreshMs = 0;
  // Key polls read the terminal when a wait's poll saw it readable, while a
  // partial sequence waits for its end, and otherwise at most once per step
  // of the coarse clock (asked every 16 polls since the last wait), not once
  // per poll.
  bool InputReady = true;
  bool Partial = false;
  unsigned KeyQueries = 0;
  std::int64_t ReadStep = -1;
  bool Stalled = false;
  std::string Out;
  bool Automatic = false;    // chosen by auto: given up if it turns out to be the caller's line
  bool LineChecked = false;  // the open line has been compared with the terminal
  bool CallerKnown = false;  // CallerDevice is the caller's terminal
  dev_t CallerDevice = 0;
  std::string Absence;  // why no terminal was taken, for the sysop
  volatile std::sig_atomic_t ResizeSignalled = 0;
  struct sigaction OldResize {};
};
ConsoleState Console;

void OnResize(int) { Console.ResizeSignalled = 1; }

// Async-signal-safe: only write and tcsetattr.
void GiveBackNow() {
  if (!Console.Taken || Console.Suspended || Console.Fd < 0) return;
  ssize_t ignored = write(Console.Fd, LeaveSequence, sizeof LeaveSequence - 1);
  (void)ignored;
  if (Console.SavedValid) tcsetattr(Console.Fd, TCSANOW, &Console.Saved);
}

// A crash still gives the terminal back (the exit module's fatal-signal path).
void GiveBackOnFatal() {
  GiveBackNow();
  Console.Taken = false;
}

void InstallHandlers() {
  if (Console.HandlersInstalled) return;
  AddFatalRestore(GiveBackOnFatal);
  struct sigaction sa {};
  sigemptyset(&sa.sa_mask);
  sa.sa_handler = OnResize;
  sigaction(SIGWINCH, &sa, &Console.OldResize);
  Console.HandlersInstalled = true;
}

void RemoveHandlers() {
  if (!Console.HandlersInstalled) return;
  sigaction(SIGWINCH, &Console.OldResize, nullptr);
  Console.HandlersInstalled = false;
}

void MarkLost() {
  Console.Lost = true;
  Console.Out.clear();
}

// Writes the whole batch; a full terminal queue is waited for (bounded).
void WriteOut(const char* data, std::size_t count) {
  std::int64_t deadline = MonotonicMs() + WriteStallMs;
  while (count > 0 && !Console.Lost) {
    ssize_t n = write(Console.Fd, data, count);
    if (n > 0) {
      data += n;
      count -= static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) {
      int left = static_cast<int>(deadline - MonotonicMs());
      pollfd p{Console.Fd, POLLOUT, 0};
      if (left > 0 && poll(&p, 1, left) >= 0 && (p.revents & POLLOUT)) continue;
      // The terminal does not read: drop this frame and draw it all later.
      Console.Stalled = true;
      Console.ShadowValid = false;
      Console.TermAttr = -1;
      Console.TermColumn = 0;
      return;
    }
    MarkLost();
  }
}

void Flush() {
  if (!Console.Out.empty()) WriteOut(Console.Out.data(), Console.Out.size());
  Console.Out.clear();
}

void SetRaw() {
  if (!Console.IsTerminal || !Console.SavedValid) return;
  termios raw = Console.Saved;
  raw.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
  raw.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  while (tcsetattr(Console.Fd, TCSANOW, &raw) != 0 && errno == EINTR) {}
}

void ForgetTerminalState() {
  Console.ShadowValid = false;
  Console.TermAttr = -1;
  Console.TermColumn = 0;
  Console.TermRow = 0;
  Console.CursorColumn = 0;
  Console.CursorRow = 0;
}

// The terminal type the key decoder reads the sysop's keys by: TERM, or
// xterm's where TERM tells nothing (unset, empty, dumb).
const char* DecoderTerm() {
  const std::string& term = Settings().Term;
  return !term.empty() && term != "dumb" ? term.c_str() : "xterm";
}

// Raw mode and the alternate screen, once; true while the terminal is ours.
bool Take() {
  if (!Console.Configured || Console.Lost) return false;
  if (Console.Taken) return !Console.Suspended;
  if (Console.IsTerminal && !Console.SavedValid) {
    if (tcgetattr(Console.Fd, &Console.Saved) == 0) Console.SavedValid = true;
  }
  SetRaw();
  Console.Taken = true;
  Console.Suspended = false;
  AddExitCleanup(ConsoleRestore);
  if (Console.IsTerminal) InstallHandlers();
  // The kernel signals a size change to the terminal's foreground group only.
  Console.SizeSignals = Console.IsTerminal && tcgetpgrp(Console.Fd) == getpgrp();
  Console.Measured = false;
  KeyDecoderReset(DecoderTerm());
  Console.Out.append(EnterSequence);
  ForgetTerminalState();
  return true;
}

void AppendNumber(std::string& out, int n) {
  char digits[12];
  int len = 0;
  do {
    digits[len++] = static_cast<char>('0' + n % 10);
    n /= 10;
  } while (n > 0);
  while (len > 0) out.push_back(digits[--len]);
}

void AppendMove(std::string& out, int column, int row) {
  out.append("\x1b[");
  AppendNumber(out, row);
  out.push_back(';');
  AppendNumber(out, column);
  out.push_back('H');
}

// Only what differs from the terminal's attribute: the 16 PC foregrounds as
// 30-37 and the bright 90-97, backgrounds 40-47, blink 5 / 25. An unknown
// state starts from a reset and sets everything.
void AppendAttribute(std::string& out, int from, std::uint8_t to) {
  out.append("\x1b[");
  bool first = true;
  auto part = [&](int code) {
    if (!first) out.push_back(';');
    AppendNumber(out, code);
    first = false;
  };
  if (from < 0) part(0);
  if (from < 0 || (from & 0x0F) != (to & 0x0F)) part((to & 0x08 ? 90 : 30) + AnsiColour[to & 7]);
  if (from < 0 || (from & 0x70) != (to & 0x70)) part(40 + AnsiColour[(to >> 4) & 7]);
  if (from < 0 ? (to & 0x80) != 0 : (from & 0x80) != (to & 0x80)) part(to & 0x80 ? 5 : 25);
  out.push_back('m');
}

// Asks the terminal its size, and so whether the screen fits on it.
void MeasureSize() {
  winsize ws{};
  bool known = Console.IsTerminal && ioctl(Console.Fd, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 && ws.ws_row > 0;
  Console.Columns = known ? ws.ws_col : 0;
  Console.Rows = known ? ws.ws_row : 0;
  Console.Small = known && (Console.Columns < ScreenColumns || Console.Rows < ScreenRows);
  Console.Measured = true;
  Console.SizeCheckedMs = MonotonicMs();
}

// The notice alone, centred and cut to the terminal's width; the picture is
// drawn whole again once the terminal is large enough.
void BuildNotice() {
  std::string& out = Console.Out;
  std::size_t length = sizeof SmallNotice - 1;
  std::size_t width = static_cast<std::size_t>(Console.Columns);
  if (length > width) length = width;
  out.append("\x1b[0m\x1b[2J");
  AppendMove(out, static_cast<int>((width - length) / 2 + 1), (Console.Rows + 1) / 2);
  out.append(SmallNotice, length);
  ForgetTerminalState();
  Console.ClearFirst = true;
}

void BuildFrame() {
  std::string& out = Console.Out;
  if (Console.ClearFirst) {
    out.append("\x1b[0m\x1b[2J");
    Console.ClearFirst = false;
    ForgetTerminalState();
  }
  constexpr int RowBytes = ScreenColumns * 2;
  const std::uint8_t(&cells)[ScreenBytes] = ScreenCells();
  for (int row = 0; row < ScreenRows; ++row) {
    if (Console.ShadowValid &&
        std::memcmp(Console.Shadow + row * RowBytes, cells + row * RowBytes, RowBytes) == 0)
      continue;
    for (int column = 0; column < ScreenColumns; ++column) {
      int at = row * ScreenColumns * 2 + column * 2;
      std::uint8_t ch = cells[at];
      if (ch == 0) ch = ' ';  // shows the same, so it need not be redrawn
      std::uint8_t attr = cells[at + 1];
      if (Console.ShadowValid && Console.Shadow[at] == ch && Console.Shadow[at + 1] == attr) continue;
      if (Console.TermColumn != column + 1 || Console.TermRow != row + 1) AppendMove(out, column + 1, row + 1);
      if (Console.TermAttr != attr) AppendAttribute(out, Console.TermAttr, attr);
      out.append(ConsoleGlyph(ch));
      Console.Shadow[at] = ch;
      Console.Shadow[at + 1] = attr;
      Console.TermAttr = attr;
      Console.TermRow = row + 1;
      Console.TermColumn = column + 2;
      // After the last column the terminal's cursor waits to wrap; the
      // pictures of the control bytes may be drawn wide by some terminals.
      if (column + 1 == ScreenColumns || ch < 0x20 || ch == 0x7F) Console.TermColumn = 0;
    }
  }
  Console.ShadowValid = true;
  int column = ScreenCursorColumn();
  int row = ScreenCursorRow();
  if (Console.TermColumn != column || Console.TermRow != row || Console.CursorColumn != column ||
      Console.CursorRow != row) {
    AppendMove(out, column, row);
    Console.TermColumn = column;
    Console.TermRow = row;
  }
  Console.CursorColumn = column;
  Console.CursorRow = row;
  if (Console.BellPending) out.push_back('\x07');
  Console.BellPending = false;
}

// Reads what the terminal has (never blocks) into the key decoder.
void ReadInput() {
  char buf[256];
  for (;;) {
    std::size_t room = KeyDecoderRoom();
    if (room == 0) break;
    if (room > sizeof buf) room = sizeof buf;
    ssize_t n = read(Console.Fd, buf, room);
    if (n > 0) {
      KeyDecoderPush(buf, static_cast<std::size_t>(n), MonotonicMs());
      if (static_cast<std::size_t>(n) < room) break;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) break;
    MarkLost();  // end of file or an I/O error: the terminal is gone
    return;
  }
  std::int64_t now = MonotonicMs();
  KeyDecoderPoll(now);
  Console.Partial = KeyDecoderWaitMs(now) >= 0;
}

bool KeysAvailable() { return Console.Configured && Console.IsTerminal && !Console.Lost; }

// The same terminal as the caller's line: the door's controlling terminal is
// the only one tcgetpgrp answers for.
bool IsControllingTerminal(int fd) { return fd >= 0 && isatty(fd) && tcgetpgrp(fd) >= 0; }

void CloseConsole() {
  ConsoleRestore();
  TerminalLockRelease();
  if (Console.Fd >= 0) close(Console.Fd);
  Console = ConsoleState{};
  NoticesReset();
}

// The terminal device behind a descriptor, false when it is none. /dev/tty
// is a device of its own: the kernel tells which terminal it stands for.
bool TerminalDevice(int fd, dev_t& device) {
  struct stat st {};
  if (fd < 0 || !isatty(fd) || fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode)) return false;
  device = st.st_rdev;
#ifdef TIOCGDEV
  unsigned int real = 0;
  if (ioctl(fd, TIOCGDEV, &real) == 0) device = static_cast<dev_t>(real);
#endif
  return true;
}

// The caller's terminal as far as KESTRA_LINE tells before the line is open:
// an inherited terminal descriptor or a device named by path.
void NoteCallerFromSetting() {
  Console.CallerKnown = false;
  const LineSettingValue& line = Settings().Line;
  if (LineFormIsDescriptor(line.Form)) {
    int fd = LineSettingFd();
    if (fd >= 0) Console.CallerKnown = TerminalDevice(fd, Console.CallerDevice);
    return;
  }
  struct stat st {};
  if (line.Form == LineForm::Serial && stat(line.Device.c_str(), &st) == 0 && S_ISCHR(st.st_mode)) {
    Console.CallerKnown = true;
    Console.CallerDevice = st.st_rdev;
  }
}

bool IsCallersTerminal(int fd) {
  dev_t device{};
  if (!TerminalDevice(fd, device)) return false;
  if (Console.CallerKnown && device == Console.CallerDevice) return true;
  dev_t line{};
  return TerminalDevice(LineDeviceFd(), line) && line == device;
}

// Once the caller's line is open, a console found by auto that is the same
// terminal (a BBS run on the caller's serial tty) is given up: the sysop's
// screen must never be drawn onto the caller's line.
void CheckAgainstLine() {
  if (!Console.Automatic || Console.LineChecked || !LineIsOpen()) return;
  Console.LineChecked = true;
  dev_t line{};
  if (!TerminalDevice(LineDeviceFd(), line)) return;
  Console.CallerKnown = true;
  Console.CallerDevice = line;
  dev_t mine{};
  if (!TerminalDevice(Console.Fd, mine) || mine != line) return;
  ConsoleRestore();
  TerminalLockRelease();
  if (Console.Fd >= 0) close(Console.Fd);
  Console.Fd = -1;
  Console.Configured = false;
  NoticesKeptForConsole(false);
  Console.IsTerminal = false;
}

void ShowNow() { ConsoleRefresh(); }

// The console shows the screen's cells: it rings the screen's bells and shows
// the cells when asked to.
constexpr ScreenViewer Viewer{.Bell = ConsoleBell, .Show = ShowNow};

}  // namespace

void ConsoleInit(ConsoleUse use) {
  ScreenSetViewer(&Viewer);
  CloseConsole();
  NoteCallerFromSetting();
  const HostSettings& setting = Settings();
  std::string path;
  bool automatic = setting.Console == ConsoleForm::Auto;
  if (automatic) {
    // Never the caller's terminal: not when the caller is on stdio and that
    // is our controlling terminal, nor when the line itself is.
    bool callerThere =
        (LineUsesStdio() && (IsControllingTerminal(STDIN_FILENO) || IsControllingTerminal(STDOUT_FILENO))) ||
        IsControllingTerminal(LineInputFd());
    Console.Absence = "the controlling terminal is the caller's line (KESTRA_CONSOLE=auto)";
    if (callerThere) return;
    path = "/dev/tty";
  } else if (setting.Console == ConsoleForm::None) {
    Console.Absence = "KESTRA_CONSOLE=none";
    return;
  } else {
    path = setting.ConsolePath;
  }
  int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    int err = errno;
    Console.Absence = automatic ? "no controlling terminal (" + path + ": " + std::strerror(err) + ")"
                                : "KESTRA_CONSOLE=" + path + ": " + std::strerror(err);
    // No controlling terminal is the normal case for auto; a named one that
    // does not open is worth a word to the sysop.
    if (!automatic) {
      std::string why = "Console " + path + ": " + std::strerror(err) + "\r\n";
      ConsoleEchoToStderr(why.data(), why.size());
    }
    return;
  }
  // The controlling terminal that is the caller's line (named by the line
  // setting, or already open) is no console.
  if (automatic && IsCallersTerminal(fd)) {
    close(fd);
    return;
  }
  // Two doors on one terminal would both draw on it, take each other's keys,
  // and the later one would keep the earlier one's raw mode as the mode to
  // give back. The lock is taken before the terminal's modes are even read.
  std::string device;
  if (use == ConsoleUse::OneDoor && TerminalLockTake(fd, device) == LockTaken::Busy) {
    close(fd);
    Console.Absence = "another door holds the console " + device;
    Diagnose(device +
             ": another door is showing its screen on this terminal; this door runs without a console"
             " (as with KESTRA_CONSOLE=none)");
    return;
  }
  Console.Fd = fd;
  Console.Configured = true;
  NoticesKeptForConsole(true);
  Console.IsTerminal = isatty(fd);
  Console.Automatic = automatic;
}

bool ConsolePresent() { return Console.Configured && !Console.Lost; }

bool ConsoleHasKeyboard() { return KeysAvailable(); }

std::string ConsoleAbsence() {
  if (KeysAvailable()) return {};
  if (Console.Lost) return "the sysop's terminal went away";
  if (Console.Configured) return "KESTRA_CONSOLE=" + Settings().ConsolePath + ": not a terminal";
  return Console.Absence;
}

void ConsoleRefresh(bool force) {
  CheckAgainstLine();
  if (!Console.Configured) return;
  bool taking = !Console.Taken;
  if (!Take()) return;
  if (Console.ResizeSignalled) {
    Console.ResizeSignalled = 0;
    Console.ClearFirst = true;
    Console.Measured = false;
    force = true;
  }
  if (!Console.Measured || (!Console.SizeSignals && MonotonicMs() - Console.SizeCheckedMs >= SizeCheckMs)) {
    bool wasSmall = Console.Small;
    int columns = Console.Columns, rows = Console.Rows;
    MeasureSize();
    if (Console.Small != wasSmall || (Console.Small && (columns != Console.Columns || rows != Console.Rows)))
      force = true;
  }
  if (Console.Small) {
    // The door goes on; the sysop is told why there is no picture.
    if (taking || force) BuildNotice();
    if (Console.BellPending) Console.Out.push_back('\x07');
    Console.BellPending = false;
    Console.Generation = ScreenGeneration;
    Flush();
    Console.LastRefreshMs = MonotonicMs();
    return;
  }
  if (!taking && !force && Console.Generation == ScreenGeneration && !Console.BellPending && Console.ShadowValid)
    return;
  // A terminal that stopped reading gets no new frame until it takes output again.
  if (Console.Stalled) {
    pollfd p{Console.Fd, POLLOUT, 0};
    if (poll(&p, 1, 0) <= 0 || !(p.revents & POLLOUT)) return;
    Console.Stalled = false;
  }
  if (force) Console.ShadowValid = false;
  Console.Generation = ScreenGeneration;
  BuildFrame();
  Flush();
  Console.LastRefreshMs = MonotonicMs();
}

void ConsoleRefreshSoon() {
  if (!Console.Configured || (Console.Generation == ScreenGeneration && !Console.BellPending)) return;
  // Asked at every piece of output: the coarse clock is a fraction of the
  // fine one's cost, and a refresh a few milliseconds late shows no one.
  if (CoarseMonotonicMs() - Console.LastRefreshMs >= RefreshSoonMs) ConsoleRefresh();
}

bool ConsoleKeyPressed() {
  CheckAgainstLine();
  if (!KeysAvailable()) return false;
  if (!Console.Taken) ConsoleRefresh();
  if (!Take()) return false;
  if (KeyDecoderHasKey()) return true;
  if (!Console.InputReady && !Console.Partial) {
    if ((++Console.KeyQueries & 15) != 0) return false;
    std::int64_t step = CoarseMonotonicMs();
    if (step == Console.ReadStep) return false;
    Console.ReadStep = step;
  }
  Console.InputReady = false;
  ReadInput();
  return KeyDecoderHasKey();
}

std::uint8_t ConsoleReadKey() {
  for (;;) {
    if (ConsoleKeyPressed()) return KeyDecoderTakeByte();
    // No keyboard (or it went away): an ESC, so nobody waits forever.
    if (!KeysAvailable() || Console.Suspended) return 27;
    // The caller gets what was written before the door sits waiting for the sysop.
    LineFlush();
    ConsoleRefresh();
    int wait = KeyDecoderWaitMs(MonotonicMs());
    int timeout = wait >= 0 && wait < 55 ? wait : 55;  // at most one tick, for the signal check
    pollfd p{Console.Fd, POLLIN, 0};
    poll(&p, 1, timeout);
    Console.InputReady = p.revents != 0;
    CheckSignals();
  }
}

int ConsoleInputFd() {
  if (!KeysAvailable() || !Console.Taken || Console.Suspended) return -1;
  // A key already decoded needs no wake-up; this also keeps a full decoder
  // from making every wait return at once.
  if (KeyDecoderHasKey()) return -1;
  return Console.Fd;
}

void ConsoleInputPolled(bool ready) {
  Console.InputReady = ready;
  // Counted afresh from the wait: the few key polls of an idle wake-up never
  // come to a read of their own.
  Console.KeyQueries = 0;
}

void ConsoleBell() {
  if (!Console.Configured) return;
  Console.BellPending = true;
  ConsoleRefreshSoon();
}

void ConsoleSuspend() {
  if (!Console.Taken || Console.Suspended || Console.Lost) return;
  Flush();
  Console.Out.append(LeaveSequence);
  Flush();
  if (Console.SavedValid) {
    while (tcsetattr(Console.Fd, TCSANOW, &Console.Saved) != 0 && errno == EINTR) {}
  }
  Console.Suspended = true;
}

void ConsoleResume() {
  if (!Console.Taken || !Console.Suspended || Console.Lost) return;
  Console.Suspended = false;
  SetRaw();
  KeyDecoderReset(DecoderTerm());
  Console.Out.append(EnterSequence);
  ForgetTerminalState();
  Console.Measured = false;  // it may have been resized meanwhile
  ConsoleRefresh(true);
}

void ConsoleRestore() {
  if (Console.Taken && !Console.Suspended && !Console.Lost) {
    Flush();
    Console.Out.append(LeaveSequence);
    Flush();
    if (Console.SavedValid) {
      while (tcsetattr(Console.Fd, TCSANOW, &Console.Saved) != 0 && errno == EINTR) {}
    }
  }
  Console.Taken = false;
  Console.Suspended = false;
  RemoveHandlers();
  std::string notices = NoticesTake();
  if (!notices.empty()) {
    if (Console.Fd >= 0 && !Console.Lost) {
      std::size_t done = 0;
      while (done < notices.size()) {
        ssize_t n = write(Console.Fd, notices.data() + done, notices.size() - done);
        if (n > 0) {
          done += static_cast<std::size_t>(n);
        } else if (n < 0 && errno == EINTR) {
          continue;
        } else if (n < 0 && errno == EAGAIN) {
          pollfd p{Console.Fd, POLLOUT, 0};
          if (poll(&p, 1, 200) <= 0) break;  // a terminal that reads nothing is given up
        } else {
          break;
        }
      }
    } else if (!StderrIsCallers()) {
      StderrWrite(notices);
    }
  }
}

void ConsoleEchoToStderr(const char* bytes, std::size_t count) {
  CheckAgainstLine();
  NoticeWrite(bytes, count);
}

void ConsoleBellsToStderr(int count) {
  CheckAgainstLine();
  // A console rings its own bell; the caller's descriptors are no place for it.
  if (Console.Configured || StderrIsCallers() || count <= 0) return;
  StderrWrite(std::string(static_cast<std::size_t>(count), '\a'));
}

void ConsoleDropNotices() { NoticesDrop(); }

void ConsoleReset() { CloseConsole(); }
