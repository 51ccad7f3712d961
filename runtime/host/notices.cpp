// Text for the sysop only, kept for the console or on standard error.
#include "runtime/host/notices.h"

#include <cstdint>

#include "runtime/host/console_glyphs.h"
#include "runtime/host/diagnostics.h"

namespace {

// Bounds what is kept for a console that never gives its terminal back.
constexpr std::size_t MaxKept = 8192;

struct NoticeState {
  bool Kept = false;     // a console shows the screen
  bool AfterCr = false;  // the last text ended in CR: an LF that follows is part of it
  std::string Text;      // kept for the console
};
NoticeState Notices;

// Sysop text as a log or a cooked terminal reads it: cp437 as UTF-8, CR LF
// (or a lone CR) as a newline, other control bytes dropped.
std::string SysopText(const char* bytes, std::size_t count) {
  std::string text;
  text.reserve(count + 16);
  for (std::size_t i = 0; i < count; ++i) {
    auto b = static_cast<std::uint8_t>(bytes[i]);
    bool afterCr = Notices.AfterCr;
    Notices.AfterCr = false;
    if (b == '\r') {
      text.push_back('\n');
      Notices.AfterCr = true;
    } else if (b == '\n') {
      if (!afterCr) text.push_back('\n');
    } else if (b == '\t') {
      text.push_back('\t');
    } else if (b >= 0x20 && b != 0x7F) {
      text.append(ConsoleGlyph(b));
    }
    // Other control bytes (BEL, ESC, ...) mean nothing in a log.
  }
  return text;
}

}  // namespace

void NoticeWrite(const char* bytes, std::size_t count) {
  if (Notices.Kept) {
    // Shown on the console's own screen, which is gone when the program ends:
    // kept, so that a sysop still reads why the door stopped (bounded).
    if (Notices.Text.size() < MaxKept) Notices.Text.append(SysopText(bytes, count));
    return;
  }
  // Never onto the caller's terminal or connection; the cause lines that
  // follow at the end tell the sysop through the system log then.
  if (StderrIsCallers()) return;
  StderrWrite(SysopText(bytes, count));
}

void NoticesKeptForConsole(bool kept) { Notices.Kept = kept; }

std::string NoticesTake() {
  std::string text;
  text.swap(Notices.Text);
  return text;
}

void NoticesDrop() { Notices.Text.clear(); }

void NoticesReset() { Notices = NoticeState{}; }
