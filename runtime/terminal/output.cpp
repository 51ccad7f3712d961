// The door output device and the emission of colour, cursor and clear
// operations. Standard output of the runtime is Write/WriteLn: before the
// device is installed they are the console stream (local screen only),
// afterwards every write collects in DoorOutput's 128-byte buffer and goes
// through the output routine. The local screen is the model of the caller's
// screen; the operations here send only the difference to it.
// This module owns the terminal state (termstate.h).
#include "runtime/terminal/output.h"

#include <algorithm>
#include <cstring>
#include <string>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "runtime/host/console.h"
#include "runtime/host/exit.h"
#include "runtime/host/screen.h"
#include "runtime/records/exitinfo.h"
#include "runtime/terminal/codes.h"
#include "runtime/terminal/display.h"
#include "runtime/terminal/fossil.h"
#include "runtime/terminal/interp.h"
#include "runtime/terminal/keys.h"
#include "runtime/terminal/procs.h"

namespace terminal {

[[maybe_unused]] constexpr std::uint16_t KestraModule = 0x0032;

namespace {

constexpr char Esc = 0x1B;
constexpr char Cr = '\r';
constexpr char Lf = '\n';
constexpr int EndFilterBelow = 0x1B;
constexpr int EndFilterAlso = '`';
// What may be held back for the line while a buffer runs: a buffer's own
// bytes with the sequences the codes between them make, many times over.
constexpr std::size_t HeldSize = 2048;

struct OutputState {
  // The terminal state (termstate.h).
  bool DoorActive = false;
  bool LocalLogin = false;
  bool LocalOnly = false;
  bool AnsiMode = false;
  bool AvatarMode = false;
  std::uint8_t RemoteAttr = 7;
  bool AvatarInsert = false;
  // The output device.
  bool Installed = false;
  std::uint8_t Buffer[DoorOutputBufferSize];
  std::size_t Fill = 0;
  // AVATAR pattern repetitions being written: a pattern inside one is
  // dropped, so a few bytes can never multiply into endless output.
  int PatternDepth = 0;
  // Language texts being written for the code filter: a text inside one is
  // passed on as it is, not written again.
  int TextDepth = 0;
  // What ends a run of text passed on unchanged, and the tables it was merged
  // from; filterable when every such byte is below ESC or the backquote.
  std::uint8_t Merged[256] = {};
  bool EndsFilterable = false;
  const std::uint8_t* MergedCodes = nullptr;
  const std::uint8_t* MergedAvatar = nullptr;
  // Bytes for the caller held back while a buffer runs through the pipeline,
  // so that its runs and the sequences of the codes between them reach the
  // line in one send. Holding is on only inside the pipeline's own steps:
  // before a step that may reach the line, wait or poll the keys, what is
  // held is sent and holding is off.
  bool Holding = false;
  std::size_t HeldFill = 0;
  char Held[HeldSize];
  // The newest held bytes where they lie in the buffer the pipeline runs:
  // runs and AVATAR commands that follow each other there are held as one
  // span, not copied.
  const char* SpanBegin = nullptr;
  const char* SpanEnd = nullptr;
};
OutputState Output;

}  // namespace

const bool& DoorActive = Output.DoorActive;
const bool& LocalLogin = Output.LocalLogin;
const bool& LocalOnly = Output.LocalOnly;
const bool& AnsiMode = Output.AnsiMode;
const bool& AvatarMode = Output.AvatarMode;
const std::uint8_t& RemoteAttr = Output.RemoteAttr;
const bool& AvatarInsert = Output.AvatarInsert;

namespace {

bool EmissionOn() { return DoorActive && !LocalOnly && (AnsiMode || AvatarMode); }

void SendHeld();

// Appends bytes behind the held ones (sending those first when they would
// not fit; bytes longer than the room go out at once).
void AppendHeld(std::string_view bytes) {
  if (bytes.size() > HeldSize - Output.HeldFill) {
    SendHeld();
    if (bytes.size() > HeldSize) {
      SendString(bytes);
      return;
    }
  }
  std::memcpy(Output.Held + Output.HeldFill, bytes.data(), bytes.size());
  Output.HeldFill += bytes.size();
}

// The span, the newest held bytes, copied behind the others.
void SpanToHeld() {
  if (Output.SpanBegin == nullptr) return;
  std::string_view span(Output.SpanBegin, static_cast<std::size_t>(Output.SpanEnd - Output.SpanBegin));
  Output.SpanBegin = Output.SpanEnd = nullptr;
  AppendHeld(span);
}

void SendHeld() {
  if (Output.SpanBegin != nullptr && Output.HeldFill == 0) {
    // Nothing before it: the span goes out from where it lies.
    std::string_view span(Output.SpanBegin, static_cast<std::size_t>(Output.SpanEnd - Output.SpanBegin));
    Output.SpanBegin = Output.SpanEnd = nullptr;
    SendString(span);
    return;
  }
  SpanToHeld();
  if (Output.HeldFill == 0) return;
  std::size_t n = Output.HeldFill;
  Output.HeldFill = 0;
  SendString(std::string_view(Output.Held, n));
}

void Send(std::string_view bytes) {
  if (!Output.Holding) {
    SendHeld();
    SendString(bytes);
    return;
  }
  SpanToHeld();
  AppendHeld(bytes);
}

// Bytes of the buffer the pipeline runs, sent as they are there: held as a
// span while they follow the span held last.
void SendInput(const std::uint8_t* bytes, std::size_t count) {
  const char* at = reinterpret_cast<const char*>(bytes);
  if (!Output.Holding) {
    Send(std::string_view(at, count));
    return;
  }
  if (Output.SpanBegin != nullptr && Output.SpanEnd == at) {
    Output.SpanEnd += count;
    return;
  }
  SpanToHeld();
  Output.SpanBegin = at;
  Output.SpanEnd = at + count;
}

// Sends what is held and stops holding, before a step that may reach the
// line or the keys; returns whether holding was on, for ResumeHolding.
bool StopHolding() {
  SendHeld();
  bool was = Output.Holding;
  Output.Holding = false;
  return was;
}

void ResumeHolding(bool was) { Output.Holding = was; }

// ------------------------------------------------------------- centring

// Characters that may follow a backquote in an embedded colour/cursor code.
bool IsCodeChar(std::uint8_t c) {
  if (c == '+' || c == ',' || c == '-' || (c >= '0' && c <= '9')) return true;
  std::uint8_t u = c >= 'a' && c <= 'z' ? static_cast<std::uint8_t>(c - 32) : c;
  return (u >= 'A' && u <= 'H') || u == 'L' || u == 'S' || u == 'X' || u == 'Y';
}

// The length that the text shows as: codes removed, macros expanded, up to
// its first line end.
std::size_t VisibleLength(const std::uint8_t* bytes, std::size_t count) {
  std::string plain;
  for (std::size_t i = 0; i < count;) {
    if (bytes[i] != '`') {
      plain += static_cast<char>(bytes[i++]);
      continue;
    }
    ++i;
    while (i < count && IsCodeChar(bytes[i])) ++i;
    if (i < count && bytes[i] == ':') ++i;
  }
  std::string shown;
  for (std::size_t i = 0; i < plain.size(); ++i) {
    std::uint8_t c = static_cast<std::uint8_t>(plain[i]);
    if (c == 0x06 || c == 0x0B) {
      // A lead byte at the very end shows nothing in this write.
      if (i + 1 < plain.size()) shown += MacroExpansion(c, static_cast<std::uint8_t>(plain[i + 1])).View();
      ++i;
      continue;
    }
    shown += static_cast<char>(c);
  }
  std::size_t end = shown.find('\n');
  if (end != std::string::npos) shown.resize(end);
  end = shown.find('\r');
  if (end != std::string::npos) shown.resize(end);
  return shown.size();
}

bool StartsWithCentring(const std::uint8_t* bytes, std::size_t count) {
  return count >= 3 && bytes[0] == '`' && (bytes[1] == 'C' || bytes[1] == 'c') && bytes[2] == ':';
}

void Centre(const std::uint8_t* bytes, std::size_t count) {
  std::size_t n = VisibleLength(bytes, count);
  std::uint8_t column = n <= 80 ? static_cast<std::uint8_t>(41 - n / 2) : 1;
  MoveCursor(column, CursorRow());
}

// ------------------------------------------------------------- output routine

// A running display file's stop keys (set, and no stop taken yet): a key
// that is one marks the stop and is put back where it came from for the
// display to read; any other key is dropped.
void PollStopKeys() {
  if (!PollKeys()) return;
  std::uint8_t key = GetKey();
  if (key == 0) {
    GetKey();  // an extended key: both bytes dropped
    return;
  }
  if (StopKeys.View().find(static_cast<char>(key)) != std::string_view::npos) {
    MarkStopKeyTaken();
    PushBackKey(key, LastKeyLocal);
  }
}

// What a completed AVATAR command left: its bytes go to the caller, and a
// repeat pattern is written as often as it says, each time a write of its
// own. The effect is emptied for the next byte.
void ShowAvatarEffect(AvatarEffect& effect) {
  if (!effect.Send.Empty()) Send(effect.Send);
  effect.Send.Clear();
  int times = effect.PatternTimes;
  effect.PatternTimes = 0;
  if (times == 0 || Output.PatternDepth > 0) return;
  ++Output.PatternDepth;
  for (int i = 0; i < times; ++i) Write(effect.Pattern);
  --Output.PatternDepth;
}

// A language text the code filter inserts is written through the device, so
// that the colour code a language file puts in front of it takes effect;
// inside such a write a text is passed on as it is. Returns what to pass on.
CountedString InsertText(const CountedString& text) {
  if (Output.TextDepth > 0) return text;
  ++Output.TextDepth;
  Write(text);
  --Output.TextDepth;
  return {};
}

// The bytes that end a run both the AVATAR step and the code filter pass on
// unchanged; null when one of them is part way through a sequence.
const std::uint8_t* PassEnds() {
  const std::uint8_t* codes = CodeFilterRunEnds();
  const std::uint8_t* avatar = AvatarRunEnds();
  if (!codes || !avatar) return nullptr;
  // The tables change only with the filter's switches: merged once per change.
  if (codes != Output.MergedCodes || avatar != Output.MergedAvatar) {
    Output.EndsFilterable = true;
    for (int b = 0; b < 256; ++b) {
      Output.Merged[b] = static_cast<std::uint8_t>(codes[b] | avatar[b]);
      bool filterable = (b < EndFilterBelow && b != Cr && b != Lf) || b == EndFilterAlso;
      if (Output.Merged[b] && !filterable) Output.EndsFilterable = false;
    }
    Output.MergedCodes = codes;
    Output.MergedAvatar = avatar;
  }
  return Output.Merged;
}

// How many bytes pass before the first one that ends a run.
std::size_t PassRun(const std::uint8_t* ends, const std::uint8_t* bytes, std::size_t count) {
  std::size_t n = 0;
#if defined(__SSE2__)
  // Sixteen at a time: only a byte below ESC other than CR and LF, or the
  // backquote, can end a run (the merge checked that), and text has few.
  if (Output.EndsFilterable && count >= 16) {
    const __m128i below = _mm_set1_epi8(EndFilterBelow - 1), also = _mm_set1_epi8(EndFilterAlso);
    const __m128i cr = _mm_set1_epi8(Cr), lf = _mm_set1_epi8(Lf);
    auto candidates = [&](const std::uint8_t* at) {
      __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
      __m128i low = _mm_andnot_si128(_mm_or_si128(_mm_cmpeq_epi8(v, cr), _mm_cmpeq_epi8(v, lf)),
                                     _mm_cmpeq_epi8(_mm_min_epu8(v, below), v));
      return static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(low, _mm_cmpeq_epi8(v, also))));
    };
    auto firstEnd = [&](std::size_t from, unsigned mask) -> std::size_t {
      for (; mask != 0; mask &= mask - 1) {
        std::size_t at = from + static_cast<std::size_t>(__builtin_ctz(mask));
        if (ends[bytes[at]]) return at;
      }
      return count;
    };
    for (; n + 16 <= count; n += 16)
      if (std::size_t at = firstEnd(n, candidates(bytes + n)); at != count) return at;
    // The last bytes, as the last sixteen without those looked at already.
    if (n == count) return n;
    return firstEnd(count - 16, candidates(bytes + count - 16) >> (n + 16 - count) << (n + 16 - count));
  }
#endif
  while (n + 4 <= count && (ends[bytes[n]] | ends[bytes[n + 1]] | ends[bytes[n + 2]] | ends[bytes[n + 3]]) == 0) n += 4;
  while (n < count && ends[bytes[n]] == 0) ++n;
  return n;
}

// Text that the AVATAR step and the code filter pass on unchanged, and whole
// AVATAR commands, in turn from the start of the bytes (art alternates them,
// and both leave the filter and the step as they found them): each goes to
// the caller as it is and is drawn or acted on. Returns the bytes taken; 0
// when the bytes begin with neither.
std::size_t TakePassedAndCommands(const std::uint8_t* ends, const std::uint8_t* bytes, std::size_t count) {
  std::size_t taken = 0;
  for (;;) {
    if (std::size_t run = PassRun(ends, bytes + taken, count - taken); run > 0) {
      SendInput(bytes + taken, run);
      AnsiRenderText(bytes + taken, run);
      taken += run;
    }
    // AVATAR commands within the poll's bytes: the step takes each whole and
    // acts at its last byte, so they are acted on at once.
    if (taken == count || (bytes[taken] != 0x16 && bytes[taken] != 0x19)) return taken;
    std::size_t commands = AvatarWholeCommands(bytes + taken, count - taken);
    if (commands == 0) return taken;
    SendInput(bytes + taken, commands);
    taken += commands;
  }
}

// Runs one buffer's bytes through the pipeline. Writes made meanwhile
// (hotkeys, the code filter's screen operations, the AVATAR pattern repeat)
// go into the emptied buffer and are handled by a nested run.
void RunPipeline(const std::uint8_t* bytes, std::size_t count) {
  const bool outerHolding = Output.Holding;
  // A span held from the buffer of a run outside this one is copied first:
  // spans are of this buffer only.
  SpanToHeld();
  Output.Holding = true;
  if (StartsWithCentring(bytes, count)) Centre(bytes, count);

  // Text that the AVATAR step and the code filter pass on unchanged goes to
  // the caller and onto the screen a run at a time: one send and one drawing
  // per run. While stop keys are set, the bytes that may share a stop-key
  // poll share one (a run is no longer), and a stop taken leaves only the
  // byte it was taken at; after it every byte is discarded.
  // Two passed bytes, each expanded by the code filter to at most 255.
  char joined[2 * CountedString::MaxLength];
  CountedString macro;
  AvatarEffect effect;
  std::size_t unpolled = 0;  // bytes that may still go out on the last key poll
  // What ends a run stays as it is over runs and AVATAR commands, which leave
  // the filter and the step as they found them; after any other step (or a
  // key poll) it is asked for again.
  const std::uint8_t* ends = nullptr;
  bool endsKnown = false;
  for (std::size_t i = 0; i < count;) {
    std::size_t limit = count - i;
    if (!StopKeys.Empty()) {
      if (StopKeys.Byte(0) == 0) break;
      if (unpolled == 0) {
        bool holding = StopHolding();
        PollStopKeys();
        ResumeHolding(holding);
        endsKnown = false;
        unpolled = StopKeys.Byte(0) == 0 ? 1 : KeyPollSpan();
      }
      if (unpolled < limit) limit = unpolled;
    }
    if (!endsKnown) {
      ends = PassEnds();
      endsKnown = true;
    }
    std::size_t run = ends ? TakePassedAndCommands(ends, bytes + i, limit) : 0;
    const std::uint8_t lead = bytes[i];
    if (run > 0) {
      // Text and whole AVATAR commands, sent and drawn or acted on above.
    } else if (ends && lead == '`' && (run = CodeFilterWholeCode(bytes + i, limit)) > 0) {
      // A backquote code within the poll's bytes: its bytes would pass the
      // AVATAR step unchanged and give nothing until its colon, so it is
      // carried out at once, where the byte-by-byte way acts on it.
      endsKnown = false;
    } else if (ends && (lead == 6 || lead == 11) && limit >= 2 && !Output.MergedAvatar[bytes[i + 1]] &&
               CodeFilterWholeMacro(bytes + i, macro)) {
      // A macro that inserts a text, both its bytes within the poll's: the
      // lead gives nothing and the AVATAR step passes both, so the text goes
      // out as the byte-by-byte way gives it for the second.
      run = 2;
      endsKnown = false;
      if (!macro.Empty()) {
        Send(macro.View());
        AnsiRenderText(reinterpret_cast<const std::uint8_t*>(macro.Data()), macro.Length());
      }
    } else {
      run = 1;
      endsKnown = false;
      CountedString passed = AvatarStep(bytes[i], effect);
      if (!effect.Send.Empty() || effect.PatternTimes != 0) ShowAvatarEffect(effect);
      std::size_t length = 0;
      for (std::size_t k = 0; k < passed.Length(); ++k) {
        bool insert = false;
        std::uint8_t b = passed.Byte(k);
        bool holding = CodeFilterReachesLine(b) ? StopHolding() : Output.Holding;
        CountedString text = CodeFilter(b, insert);
        ResumeHolding(holding);
        if (insert) text = InsertText(text);
        std::memcpy(joined + length, text.Data(), text.Length());
        length += text.Length();
      }
      if (length > 0) {
        Send(std::string_view(joined, length));
        AnsiRenderText(reinterpret_cast<const std::uint8_t*>(joined), length);
      }
    }
    i += run;
    unpolled = unpolled > run ? unpolled - run : 0;
  }
  StopHolding();
  PollKeys();
  ConsoleRefreshSoon();
  Output.Holding = outerHolding;
}

// Runs one buffer of DoorOutput through the pipeline, from a copy: the
// buffer is emptied first for the writes made while it runs.
void OutputRoutine() {
  std::uint8_t copy[DoorOutputBufferSize];
  std::size_t count = Output.Fill;
  if (count) std::memcpy(copy, Output.Buffer, count);
  Output.Fill = 0;
  RunPipeline(copy, count);
}

// ------------------------------------------------------------- emission helpers

// The shortest select-graphic-rendition sequence from one attribute to the
// other, into out (room for the longest, ESC "[0;1;5;3n;4nm"); returns its
// length, 0 when nothing differs.
std::size_t AnsiAttribute(std::uint8_t old, std::uint8_t now, char (&out)[16]) {
  bool fgChanged = (old & 0x07) != (now & 0x07);
  bool bgChanged = (old & 0x70) != (now & 0x70);
  bool bright = (now & 0x08) != 0;
  bool brightChanged = ((old ^ now) & 0x08) != 0;
  bool blink = (now & 0x80) != 0;
  bool blinkChanged = ((old ^ now) & 0x80) != 0;
  int fg = ColourMap[now & 0x07];
  int bg = ColourMap[(now >> 4) & 0x07];
  std::size_t n = 2;
  auto add = [&out, &n](std::string_view part) {
    for (char c : part) out[n++] = c;
  };
  // ANSI has no "bright off" or "blink off" that every terminal knows: reset
  // and send again what differs from light grey on black.
  if ((brightChanged && !bright) || (blinkChanged && !blink)) {
    add("0;");
    fgChanged = fg != 7;
    bgChanged = bg != 0;
    brightChanged = bright;
    blinkChanged = blink;
  }
  if (brightChanged && bright) add("1;");
  if (blinkChanged && blink) add("5;");
  const char colours[2][3] = {{'3', static_cast<char>('0' + fg), ';'}, {'4', static_cast<char>('0' + bg), ';'}};
  if (fgChanged) add(std::string_view(colours[0], 3));
  if (bgChanged) add(std::string_view(colours[1], 3));
  if (n == 2) return 0;
  out[0] = Esc;
  out[1] = '[';
  out[n - 1] = 'm';
  return n;
}

int Digits(int n) { return n >= 100 ? 3 : n >= 10 ? 2 : 1; }

// The decimal digits of n (0 to 999) at out; returns where they end.
char* PutNumber(char* out, int n) {
  int digits = Digits(n);
  for (int i = digits - 1; i >= 0; --i, n /= 10) out[i] = static_cast<char>('0' + n % 10);
  return out + digits;
}

// The shortest ANSI form of a move into out (room for ESC "[255;255H");
// returns its length. Between forms of one length the first in this order
// wins: the full position, the row alone, the column alone, home, up or down,
// left or right.
std::size_t AnsiMove(int fromColumn, int fromRow, int column, int row, char (&out)[12]) {
  enum class Form { Full, Row, Column, Home, Along };
  Form best = Form::Full;
  int length = 4 + Digits(row) + Digits(column);
  auto consider = [&](Form form, int candidate) {
    if (candidate < length) {
      best = form;
      length = candidate;
    }
  };
  if (column == 1) consider(Form::Row, 3 + Digits(row));
  if (row == 1) consider(Form::Column, 4 + Digits(column));
  if (column == 1 && row == 1) consider(Form::Home, 3);
  int distance = 0;
  char direction = 0;
  auto along = [&](int by, char towards) {
    if (3 + Digits(by) < length) {
      best = Form::Along;
      length = Digits(by) + 3;
      distance = by;
      direction = towards;
    }
  };
  if (column == fromColumn) {
    if (row < fromRow) along(fromRow - row, 'A');
    else if (row > fromRow) along(row - fromRow, 'B');
  }
  if (row == fromRow) {
    if (column < fromColumn) along(fromColumn - column, 'D');
    else if (column > fromColumn) along(column - fromColumn, 'C');
  }
  char* at = out;
  *at++ = Esc;
  *at++ = '[';
  switch (best) {
    case Form::Full:
      at = PutNumber(at, row);
      *at++ = ';';
      at = PutNumber(at, column);
      *at++ = 'H';
      break;
    case Form::Row:
      at = PutNumber(at, row);
      *at++ = 'H';
      break;
    case Form::Column:
      *at++ = ';';
      at = PutNumber(at, column);
      *at++ = 'H';
      break;
    case Form::Home: *at++ = 'H'; break;
    case Form::Along:
      at = PutNumber(at, distance);
      *at++ = direction;
      break;
  }
  return static_cast<std::size_t>(at - out);
}

std::string AvatarMove(int fromColumn, int fromRow, int column, int row) {
  if (column == fromColumn && row == fromRow + 1) return "\x16\x04";
  if (column == fromColumn && row == fromRow - 1) return "\x16\x03";
  if (row == fromRow && column == fromColumn + 1) return "\x16\x06";
  if (row == fromRow && column == fromColumn - 1) return "\x16\x05";
  std::string s = "\x16\x08";
  s += static_cast<char>(row);
  s += static_cast<char>(column);
  return s;
}

// A plain terminal only moves forward: line ends down, then spaces or
// backspaces along the row. Each step must move the local cursor, so a
// window that cannot reach the target cannot keep this looping.
void PlainMove(int column, int row) {
  for (int guard = 0; guard < ScreenRows && ScreenWhereY() < row; ++guard) {
    int before = ScreenWhereY();
    Write("\r\n");
    if (ScreenWhereY() == before) break;
  }
  for (int guard = 0; guard < ScreenColumns && ScreenWhereX() != column; ++guard) {
    int before = ScreenWhereX();
    Write(before < column ? " " : "\b");
    if (ScreenWhereX() == before) break;
  }
}

}  // namespace

// ------------------------------------------------------------- streams

void LocalWrite(std::string_view text) {
  ScreenWrite(text);
  ConsoleEchoToStderr(text.data(), text.size());
  ConsoleRefreshSoon();
}

void Write(std::string_view text) {
  if (!Output.Installed) {
    LocalWrite(text);
    return;
  }
  // A text that ends just as the buffer fills has been through the routine:
  // a second run over the empty buffer would only poll the keys again.
  bool passed = false;
  while (!text.empty()) {
    std::size_t n = DoorOutputBufferSize - Output.Fill;
    if (n > text.size()) n = text.size();
    std::memcpy(Output.Buffer + Output.Fill, text.data(), n);
    Output.Fill += n;
    text.remove_prefix(n);
    passed = Output.Fill == DoorOutputBufferSize;
    if (passed) OutputRoutine();
  }
  if (!passed) OutputRoutine();
}

void WriteSteady(std::string_view text) {
  if (!Output.Installed || Output.Fill != 0 || text.empty()) {
    Write(text);
    return;
  }
  // The buffer's pieces, taken where the text lies.
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  for (std::size_t at = 0; at < text.size(); at += DoorOutputBufferSize)
    RunPipeline(bytes + at, std::min(DoorOutputBufferSize, text.size() - at));
}

void WriteLn(std::string_view text) {
  if (text.size() <= 255) {
    char line[257];
    if (!text.empty()) std::memcpy(line, text.data(), text.size());
    line[text.size()] = '\r';
    line[text.size() + 1] = '\n';
    Write(std::string_view(line, text.size() + 2));
    return;
  }
  std::string line(text);
  line += "\r\n";
  Write(line);
}

void FlushOutput() { Write({}); }

namespace {

// Nothing buffered, held or nested: the device starts or stops afresh.
void DropPending() {
  Output.Fill = 0;
  Output.Holding = false;
  Output.HeldFill = 0;
  Output.SpanBegin = Output.SpanEnd = nullptr;
  Output.PatternDepth = 0;
  Output.TextDepth = 0;
}

}  // namespace

void InstallDoorOutput() {
  DropPending();
  Output.Installed = true;
  ConsoleDropNotices();
}

void RestoreConsoleStreams() {
  DropPending();
  Output.Installed = false;
}

bool DoorOutputInstalled() { return Output.Installed; }

void ResetOutput() { Output = OutputState{}; }

void SetDoorActive(bool active) { Output.DoorActive = active; }

void SetLocalLogin(bool local) { Output.LocalLogin = local; }

void SetTerminalModes(bool ansi, bool avatar) {
  Output.AnsiMode = ansi;
  Output.AvatarMode = avatar;
}

void SetLocalOnly(bool on) { Output.LocalOnly = on; }

void SetRemoteAttr(std::uint8_t attr) { Output.RemoteAttr = attr; }

void SetAvatarInsert(bool on) { Output.AvatarInsert = on; }

TerminalState SaveTerminal() { return {Output.LocalOnly, Output.AvatarInsert}; }

void RestoreTerminal(const TerminalState& saved) {
  Output.LocalOnly = saved.LocalOnly;
  Output.AvatarInsert = saved.AvatarInsert;
}

// ------------------------------------------------------------- screen operations

void SetForeground(std::uint8_t colour) {
  if (colour > 15) colour = static_cast<std::uint8_t>((colour & 0x0F) | 0x80);
  ScreenSetAttr(static_cast<std::uint8_t>((CurrentAttr & 0x70) | colour));
  if (EmissionOn()) EmitAttribute();
}

void SetBackground(std::uint8_t colour) {
  ScreenSetAttr(static_cast<std::uint8_t>((CurrentAttr & 0x8F) | ((colour & 7) << 4)));
  if (EmissionOn()) EmitAttribute();
}

void SetLowIntensity() {
  ScreenSetAttr(static_cast<std::uint8_t>(CurrentAttr & ~0x08));
  if (EmissionOn()) EmitAttribute();
}

void SetHighIntensity() {
  ScreenSetAttr(static_cast<std::uint8_t>(CurrentAttr | 0x08));
  if (EmissionOn()) EmitAttribute();
}

void EmitAttribute() {
  if (RemoteAttr == CurrentAttr) return;
  if (AvatarMode) {
    Output.AvatarInsert = false;
    if ((RemoteAttr & 0x7F) == (CurrentAttr & 0x7F) && (CurrentAttr & 0x80) != 0) {
      Send("\x16\x02");
    } else {
      char set[5] = {0x16, 0x01, static_cast<char>(CurrentAttr & 0x7F), 0x16, 0x02};
      Send(std::string_view(set, (CurrentAttr & 0x80) != 0 ? 5 : 3));
    }
  } else if (AnsiMode) {
    char sequence[16];
    Send(std::string_view(sequence, AnsiAttribute(RemoteAttr, CurrentAttr, sequence)));
  } else {
    return;
  }
  Output.RemoteAttr = CurrentAttr;
}

void MoveCursor(std::uint8_t column, std::uint8_t row) {
  if (!DoorActive || LocalOnly) {
    ScreenGotoXY(column, row);
    return;
  }
  int c = column > 80 ? 80 : column;
  int r = row > 25 ? 25 : row;
  if (records::ExitInfo.StatusLinePage < 10 && r > 23) r = 23;
  // Position 0 is no place on either screen; the caller's terminal reads it
  // as 1, so the local cursor does too and the two stay in step.
  if (c < 1) c = 1;
  if (r < 1) r = 1;
  int fromColumn = ScreenWhereX();
  int fromRow = ScreenWhereY();
  // After a glyph in the last column the caller's terminal may not have
  // wrapped yet: where its cursor is is unknown, so only a full position
  // (no relative form matches a cursor at 0, 0) puts both on the same cell.
  if (ScreenWrapPending()) fromColumn = fromRow = 0;
  if (fromColumn == c && fromRow == r) return;
  if (AvatarMode) {
    Output.AvatarInsert = false;
    Send(AvatarMove(fromColumn, fromRow, c, r));
    ScreenGotoXY(c, r);
  } else if (AnsiMode) {
    char move[12];
    Send(std::string_view(move, AnsiMove(fromColumn, fromRow, c, r, move)));
    ScreenGotoXY(c, r);
  } else {
    PlainMove(c, r);
  }
}

void ClearScreen() {
  if (!DoorActive || LocalOnly) {
    ScreenClearWindow();
    return;
  }
  FlushOutput();
  // Both sides print a colon and take it back: the caller's terminal then
  // surely has a character behind it before the clear.
  Write(":\b \b");
  ScreenSetAttr(0x03);
  Output.RemoteAttr = 0x03;
  ScreenClearWindow();
  if (AnsiMode && !AvatarMode) {
    Send("\x1b[0;36m\x1b[2J\x1b[H");
  } else {
    Output.AvatarInsert = false;
    Send("\x16\x01\x03\x0C");
  }
  // Showing a node message polls keys and waits for the line.
  bool holding = StopHolding();
  TerminalCalls().ShowNodeMessages();
  ResumeHolding(holding);
}

void ClearToEol() {
  ScreenClearEol();
  if (!DoorActive || LocalOnly) return;
  if (AvatarMode) {
    Output.AvatarInsert = false;
    Send("\x16\x07");
  } else if (AnsiMode) {
    Send("\x1b[K");
  } else {
    int column = ScreenWhereX();
    if (column < 80) Write(std::string(static_cast<std::size_t>(80 - column), ' '));
  }
}

void RepeatChar(char ch, std::uint8_t count) {
  if (count == 0) return;
  if (AvatarMode && count >= 3) {
    char repeat[3] = {0x19, ch, static_cast<char>(count)};
    Write(std::string_view(repeat, 3));
    return;
  }
  char copies[255];
  std::memset(copies, ch, count);
  Write(std::string_view(copies, count));
}

// ------------------------------------------------------------- line input

// Longest line kept: the 128-byte stream buffer less CR and LF. Further
// characters are not taken (nor echoed) until Enter or Backspace.
constexpr std::size_t LineInputLimit = 126;

CountedString ReadLine() {
  CountedString line;
  for (;;) {
    std::uint8_t key = GetKey();
    if (key == 0) {
      GetKey();
      continue;
    }
    if (key == 0x0D) {
      WriteLn();
      return line;
    }
    if (key == 0x08) {
      if (!line.Empty()) {
        line.SetLength(line.Length() - 1);
        Write("\b \b");
      }
      continue;
    }
    if (key < 0x20) continue;
    if (line.Length() >= LineInputLimit) continue;
    line.Append(static_cast<char>(key));
    // The code filter shows a doubled backquote as one.
    Write(key == '`' ? std::string_view("``") : std::string_view(reinterpret_cast<const char*>(&key), 1));
  }
}

}  // namespace terminal
