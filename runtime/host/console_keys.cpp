// The sysop's keys: terminal input -> (meta bit / UTF-8 check) -> libtermkey
// -> the PC key form. libtermkey knows the terminal's escape sequences; the
// tables here say which PC key each decoded key is.
#include "runtime/host/console_keys.h"

#include <termkey.h>

#include <cstring>

#include "runtime/base/pckeys.h"
#include "runtime/host/console.h"

namespace {

constexpr std::size_t RawCapacity = 512;
constexpr std::size_t QueueCapacity = 128;
// One decoded key never adds more than this many bytes to the queue.
constexpr std::size_t MaxKeyBytes = 2;
// The parameters of a control sequence that reach libtermkey: no key has
// more of them, a longer one or a greater value (the last Unicode code point).
constexpr int MaxCsiParams = 8;
constexpr int MaxParamDigits = 7;
constexpr long MaxParamValue = 0x10FFFF;

// Where the bytes handed to libtermkey stand in an escape sequence.
enum class FeedState { Ground, Escape, Csi, Discard };

struct DecoderState {
  TermKey* Keys = nullptr;
  FeedState Feed = FeedState::Ground;
  bool CsiDigits = false;  // the sequence being fed has parameter bytes
  int CsiParams = 1;       // parameters begun so far (";" starts the next)
  int ParamDigits = 0;     // digits of the current parameter
  long ParamValue = 0;
  long FirstParam = -1;  // -1: not given
  bool ThirdGiven = false;
  int EscRun = 0;         // ESCs just fed, one after the other
  char Raw[RawCapacity];  // read from the terminal, not yet given to libtermkey
  std::size_t RawCount = 0;
  std::uint8_t Queue[QueueCapacity];  // decoded keys in PC form
  std::size_t Head = 0;
  std::size_t Count = 0;
  std::int64_t LastInputMs = 0;
};
DecoderState Decoder;

// A table value: a character byte, Ext(code) for 0x00 + scan code, Twice(byte)
// for a byte delivered two times, or 0 for a key the PC has no code for.
constexpr std::uint16_t Ext(std::uint8_t code) { return static_cast<std::uint16_t>(0x100 | code); }
constexpr std::uint16_t Twice(std::uint8_t byte) { return static_cast<std::uint16_t>(0x200 | byte); }

enum Column { Plain, Shifted, Ctrl, Alt };

struct SymRow {
  TermKeySym Sym;
  std::uint16_t Codes[4];  // plain, shift, ctrl, alt
};
// The PC gives Shift with the grey keys the plain code. Terminals that send
// the old Find/Select codes for Home/End mean those keys. ESC ESC (Alt+Escape)
// is two presses of ESC.
constexpr SymRow SymTable[] = {
    {TERMKEY_SYM_UP, {Ext(ScanUp), Ext(ScanUp), Ext(ScanCtrlUp), Ext(ScanAltUp)}},
    {TERMKEY_SYM_DOWN, {Ext(ScanDown), Ext(ScanDown), Ext(ScanCtrlDown), Ext(ScanAltDown)}},
    {TERMKEY_SYM_LEFT, {Ext(ScanLeft), Ext(ScanLeft), Ext(ScanCtrlLeft), Ext(ScanAltLeft)}},
    {TERMKEY_SYM_RIGHT, {Ext(ScanRight), Ext(ScanRight), Ext(ScanCtrlRight), Ext(ScanAltRight)}},
    {TERMKEY_SYM_HOME, {Ext(ScanHome), Ext(ScanHome), Ext(ScanCtrlHome), Ext(ScanAltHome)}},
    {TERMKEY_SYM_FIND, {Ext(ScanHome), Ext(ScanHome), Ext(ScanCtrlHome), Ext(ScanAltHome)}},
    {TERMKEY_SYM_END, {Ext(ScanEnd), Ext(ScanEnd), Ext(ScanCtrlEnd), Ext(ScanAltEnd)}},
    {TERMKEY_SYM_SELECT, {Ext(ScanEnd), Ext(ScanEnd), Ext(ScanCtrlEnd), Ext(ScanAltEnd)}},
    {TERMKEY_SYM_PAGEUP, {Ext(ScanPgUp), Ext(ScanPgUp), Ext(ScanCtrlPgUp), Ext(ScanAltPgUp)}},
    {TERMKEY_SYM_PAGEDOWN, {Ext(ScanPgDn), Ext(ScanPgDn), Ext(ScanCtrlPgDn), Ext(ScanAltPgDn)}},
    {TERMKEY_SYM_INSERT, {Ext(ScanIns), Ext(ScanIns), Ext(ScanCtrlIns), Ext(ScanAltIns)}},
    {TERMKEY_SYM_DELETE, {Ext(ScanDel), Ext(ScanDel), Ext(ScanCtrlDel), Ext(ScanAltDel)}},
    {TERMKEY_SYM_TAB, {KeyTab, Ext(ScanShiftTab), Ext(ScanCtrlTab), Ext(ScanAltTab)}},
    {TERMKEY_SYM_ENTER, {KeyEnter, KeyEnter, KeyLineFeed, Ext(ScanAltEnter)}},
    {TERMKEY_SYM_BACKSPACE, {KeyBackspace, KeyBackspace, KeyRubout, Ext(ScanAltBackspace)}},
    {TERMKEY_SYM_DEL, {KeyBackspace, KeyBackspace, KeyRubout, Ext(ScanAltBackspace)}},
    {TERMKEY_SYM_ESCAPE, {KeyEscape, KeyEscape, KeyEscape, Twice(KeyEscape)}},
    {TERMKEY_SYM_SPACE, {' ', ' ', Ext(ScanCtrlSpace), ' '}},
};

// F1 to F12: plain, Shift, Ctrl, Alt.
constexpr std::uint8_t FunctionTable[12][4] = {
    {0x3B, 0x54, 0x5E, 0x68}, {0x3C, 0x55, 0x5F, 0x69}, {0x3D, 0x56, 0x60, 0x6A}, {0x3E, 0x57, 0x61, 0x6B},
    {0x3F, 0x58, 0x62, 0x6C}, {0x40, 0x59, 0x63, 0x6D}, {0x41, 0x5A, 0x64, 0x6E}, {0x42, 0x5B, 0x65, 0x6F},
    {0x43, 0x5C, 0x66, 0x70}, {0x44, 0x5D, 0x67, 0x71}, {0x85, 0x87, 0x89, 0x8B}, {0x86, 0x88, 0x8A, 0x8C},
};

struct AltRow {
  char Key;
  char Shifted;  // the same key with Shift (US layout): Alt gives the same code
  std::uint8_t Code;
};
// The PC's Alt scan codes: the letter rows, the digit row and the punctuation keys.
constexpr AltRow AltTable[] = {
    {'q', 'Q', 0x10},  {'w', 'W', 0x11}, {'e', 'E', 0x12}, {'r', 'R', 0x13}, {'t', 'T', 0x14},  {'y', 'Y', 0x15},
    {'u', 'U', 0x16},  {'i', 'I', 0x17}, {'o', 'O', 0x18}, {'p', 'P', 0x19}, {'[', '{', 0x1A},  {']', '}', 0x1B},
    {'a', 'A', 0x1E},  {'s', 'S', 0x1F}, {'d', 'D', 0x20}, {'f', 'F', 0x21}, {'g', 'G', 0x22},  {'h', 'H', 0x23},
    {'j', 'J', 0x24},  {'k', 'K', 0x25}, {'l', 'L', 0x26}, {';', ':', 0x27}, {'\'', '"', 0x28}, {'`', '~', 0x29},
    {'\\', '|', 0x2B}, {'z', 'Z', 0x2C}, {'x', 'X', 0x2D}, {'c', 'C', 0x2E}, {'v', 'V', 0x2F},  {'b', 'B', 0x30},
    {'n', 'N', 0x31},  {'m', 'M', 0x32}, {',', '<', 0x33}, {'.', '>', 0x34}, {'/', '?', 0x35},  {'1', '!', 0x78},
    {'2', '@', 0x79},  {'3', '#', 0x7A}, {'4', '$', 0x7B}, {'5', '%', 0x7C}, {'6', '^', 0x7D},  {'7', '&', 0x7E},
    {'8', '*', 0x7F},  {'9', '(', 0x80}, {'0', ')', 0x81}, {'-', '_', 0x82}, {'=', '+', 0x83},
};

// Alt before Ctrl before Shift, as the PC keyboard decides.
Column ColumnFor(int modifiers) {
  if (modifiers & TERMKEY_KEYMOD_ALT) return Alt;
  if (modifiers & TERMKEY_KEYMOD_CTRL) return Ctrl;
  if (modifiers & TERMKEY_KEYMOD_SHIFT) return Shifted;
  return Plain;
}

std::uint16_t MapSym(TermKeySym sym, int modifiers) {
  for (const SymRow& row : SymTable)
    if (row.Sym == sym) return row.Codes[ColumnFor(modifiers)];
  return 0;
}

// libtermkey reports modified function keys either with modifiers or, by the
// terminfo convention, as F13-F24 (Shift), F25-F36 (Ctrl), F37-F48 (Ctrl+Shift),
// F49-F60 (Alt) and F61-F63 (Alt+Shift).
std::uint16_t MapFunction(int number, int modifiers) {
  constexpr int GroupModifiers[] = {0,
                                    TERMKEY_KEYMOD_SHIFT,
                                    TERMKEY_KEYMOD_CTRL,
                                    TERMKEY_KEYMOD_CTRL | TERMKEY_KEYMOD_SHIFT,
                                    TERMKEY_KEYMOD_ALT,
                                    TERMKEY_KEYMOD_ALT | TERMKEY_KEYMOD_SHIFT};
  if (number < 1 || number > 63) return 0;
  modifiers |= GroupModifiers[(number - 1) / 12];
  int key = (number - 1) % 12;
  return Ext(FunctionTable[key][ColumnFor(modifiers)]);
}

std::uint16_t MapCharacter(long codepoint, int modifiers) {
  int mods = modifiers & (TERMKEY_KEYMOD_CTRL | TERMKEY_KEYMOD_ALT);
  if (mods == 0) {
    int byte = ConsoleCp437FromUnicode(codepoint);
    return byte >= 0x20 ? static_cast<std::uint16_t>(byte) : 0;
  }
  if (mods == TERMKEY_KEYMOD_CTRL) {
    // Ctrl+@ (Ctrl+Space, Ctrl+2) is the PC's NUL key, which comes as an extended key.
    if (codepoint == ' ' || codepoint == '@' || codepoint == '2') return Ext(ScanCtrlSpace);
    if ((codepoint >= 'a' && codepoint <= 'z') || (codepoint >= 'A' && codepoint <= '_'))
      return static_cast<std::uint16_t>(codepoint & 0x1F);
    return 0;
  }
  if (mods == TERMKEY_KEYMOD_ALT) {
    if (codepoint == ' ') return ' ';
    for (const AltRow& row : AltTable)
      if (row.Key == codepoint || row.Shifted == codepoint) return Ext(row.Code);
  }
  return 0;
}

std::uint16_t MapKey(const TermKeyKey& key) {
  switch (key.type) {
    case TERMKEY_TYPE_UNICODE: return MapCharacter(key.code.codepoint, key.modifiers);
    case TERMKEY_TYPE_KEYSYM: return MapSym(key.code.sym, key.modifiers);
    case TERMKEY_TYPE_FUNCTION: return MapFunction(key.code.number, key.modifiers);
    default: return 0;  // mouse, reports, unknown sequences
  }
}

void QueueByte(std::uint8_t b) {
  Decoder.Queue[(Decoder.Head + Decoder.Count) % QueueCapacity] = b;
  ++Decoder.Count;
}

void QueueKey(std::uint16_t value) {
  if (value == 0) return;
  if (value & 0x100) {
    QueueByte(0);
    QueueByte(static_cast<std::uint8_t>(value));
  } else if (value & 0x200) {
    QueueByte(static_cast<std::uint8_t>(value));
    QueueByte(static_cast<std::uint8_t>(value));
  } else {
    QueueByte(static_cast<std::uint8_t>(value));
  }
}

// Length of the UTF-8 sequence a lead byte starts, 0 when it starts none.
int SequenceLength(std::uint8_t lead) {
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

// Whether byte `index` (1-based within the sequence) may follow the lead.
bool ValidFollower(std::uint8_t lead, int index, std::uint8_t b) {
  std::uint8_t low = 0x80, high = 0xBF;
  if (index == 1) {
    if (lead == 0xE0) low = 0xA0;
    else if (lead == 0xED) high = 0x9F;
    else if (lead == 0xF0) low = 0x90;
    else if (lead == 0xF4) high = 0x8F;
  }
  return b >= low && b <= high;
}

bool Quiet(std::int64_t nowMs) { return nowMs - Decoder.LastInputMs >= KeyDecoderQuietMs; }

// Passes one byte on to libtermkey's input, keeping track of control
// sequences. libtermkey 0.22 misreads (and crashes on) malformed ones: ESC [
// with intermediate bytes before a cursor-key final (ESC [ ) A), or with
// control and private bytes inside, as line noise or a confused terminal
// sends them. No key is sent that way, so only the well-formed shape
// ESC [ digits/";" final reaches it; any other byte ends the sequence as
// an unknown one ("x", dropped) and the rest of it is swallowed up to its
// final byte. A control byte or ESC there is a key of its own and is kept.
// ESC [ M without digits would make libtermkey take the next three bytes
// as an old-style mouse report; no mouse is asked for, so it is cut as well.
// libtermkey adds up a parameter without bounds (20 digits wrap it negative
// and a negative code point indexes outside its tables) and joins the digits
// on both sides of a ":" into one number: a parameter past the bounds above,
// a ninth one or a ":" cuts the sequence the same way. It also takes a code
// point from a parameter that is not there (ESC [ ; 5 u, ESC [ 27 ; 5 ~) and
// reads beside its tables: such a sequence ends cut as well.
// libtermkey then never reads raw bytes out of step with this filter.
// The finals whose key is a code point from the parameters: CSI code u, and
// CSI 27 ; modifiers ; code ~. Without it there, the sequence is no key.
bool CodePointGiven(std::uint8_t final) {
  if (final == 'u') return Decoder.FirstParam >= 0;
  if (final == '~') return Decoder.FirstParam >= 0 && (Decoder.FirstParam != 27 || Decoder.ThirdGiven);
  return true;
}

// One byte into libtermkey's input; counts the ESCs in a row.
void Put(char* out, std::size_t& n, std::uint8_t c) {
  out[n++] = static_cast<char>(c);
  Decoder.EscRun = c == 0x1B ? Decoder.EscRun + 1 : 0;
}

void Emit(char* out, std::size_t& n, std::uint8_t c) {
  switch (Decoder.Feed) {
    case FeedState::Discard:
      if (c >= 0x40 && c <= 0x7E) {
        Decoder.Feed = FeedState::Ground;
        return;
      }
      if (c >= 0x20) return;
      Decoder.Feed = FeedState::Ground;
      break;
    case FeedState::Csi:
      if (c >= '0' && c <= '9' && Decoder.ParamDigits < MaxParamDigits &&
          Decoder.ParamValue * 10 + (c - '0') <= MaxParamValue) {
        Put(out, n, c);
        Decoder.CsiDigits = true;
        ++Decoder.ParamDigits;
        Decoder.ParamValue = Decoder.ParamValue * 10 + (c - '0');
        if (Decoder.CsiParams == 1) Decoder.FirstParam = Decoder.ParamValue;
        if (Decoder.CsiParams == 3) Decoder.ThirdGiven = true;
        return;
      }
      if (c == ';' && Decoder.CsiParams < MaxCsiParams) {
        Put(out, n, c);
        Decoder.CsiDigits = true;
        ++Decoder.CsiParams;
        Decoder.ParamDigits = 0;
        Decoder.ParamValue = 0;
        return;
      }
      if (c >= 0x40 && c <= 0x7E) {
        // A final that makes no key ends the sequence as an unknown one.
        bool key = (c != 'M' || Decoder.CsiDigits) && CodePointGiven(c);
        Put(out, n, key ? c : 'x');
        Decoder.Feed = FeedState::Ground;
        return;
      }
      Put(out, n, 'x');
      if (c >= 0x20) {
        Decoder.Feed = FeedState::Discard;
        return;
      }
      Decoder.Feed = FeedState::Ground;
      break;
    case FeedState::Escape:
      Decoder.Feed = FeedState::Ground;
      if (c == '[') {
        Put(out, n, c);
        Decoder.Feed = FeedState::Csi;
        Decoder.CsiDigits = false;
        Decoder.CsiParams = 1;
        Decoder.ParamDigits = 0;
        Decoder.ParamValue = 0;
        Decoder.FirstParam = -1;
        Decoder.ThirdGiven = false;
        return;
      }
      // ESC P and ESC ] would open a device-control or operating-system
      // string, in which libtermkey reads everything up to a terminator byte
      // by byte, even inside UTF-8. We ask the terminal for no such strings,
      // so these are Alt+P and Alt+]: fed as the other key of the same PC code.
      if (c == 'P') c = 'p';
      else if (c == ']') c = '}';
      break;
    case FeedState::Ground: break;
  }
  // libtermkey reads each ESC of a run as one more Alt on what follows, one
  // level of recursion a byte, and loses its place in its buffer in a long
  // run. A third ESC in a row changes no key (ESC ESC ESC x is Alt+x, as
  // ESC ESC x is): it is dropped.
  if (c == 0x1B && Decoder.EscRun >= 2) {
    Decoder.Feed = FeedState::Escape;
    return;
  }
  Put(out, n, c);
  if (c == 0x1B) Decoder.Feed = FeedState::Escape;
}

// Hands the raw bytes to libtermkey. Valid UTF-8 passes as it is; any other
// byte with the top bit set is the meta bit of an 8-bit terminal and goes on
// as ESC + the byte without it (which libtermkey reads as Alt). An unfinished
// UTF-8 character waits for the rest until the input has been quiet.
void FeedLibrary(std::int64_t nowMs) {
  std::size_t i = 0;
  const auto* raw = reinterpret_cast<const std::uint8_t*>(Decoder.Raw);
  std::size_t room = termkey_get_buffer_remaining(Decoder.Keys);
  char out[RawCapacity * 2];
  std::size_t n = 0;
  while (i < Decoder.RawCount && n + 8 <= room) {
    std::uint8_t b = raw[i];
    if (b < 0x80) {
      Emit(out, n, b);
      ++i;
      continue;
    }
    int need = SequenceLength(b);
    if (need > 0) {
      std::size_t have = Decoder.RawCount - i;
      bool valid = true;
      for (int k = 1; k < need && static_cast<std::size_t>(k) < have && valid; ++k)
        valid = ValidFollower(b, k, raw[i + k]);
      if (valid && have >= static_cast<std::size_t>(need)) {
        for (int k = 0; k < need; ++k) Emit(out, n, raw[i + k]);
        i += static_cast<std::size_t>(need);
        continue;
      }
      if (valid && !Quiet(nowMs)) break;  // the rest of the character may still come
    }
    Emit(out, n, 0x1B);
    Emit(out, n, b & 0x7F);
    ++i;
  }
  if (n > 0) termkey_push_bytes(Decoder.Keys, out, n);
  std::memmove(Decoder.Raw, Decoder.Raw + i, Decoder.RawCount - i);
  Decoder.RawCount -= i;
}

bool LibraryHoldsBytes() {
  return Decoder.Keys && termkey_get_buffer_remaining(Decoder.Keys) < termkey_get_buffer_size(Decoder.Keys);
}

}  // namespace

void KeyDecoderReset(const char* term) {
  if (Decoder.Keys) termkey_destroy(Decoder.Keys);
  Decoder.RawCount = 0;
  Decoder.Feed = FeedState::Ground;
  Decoder.EscRun = 0;
  Decoder.Head = 0;
  Decoder.Count = 0;
  Decoder.LastInputMs = 0;
  Decoder.Keys = termkey_new_abstract(term && *term ? term : "xterm",
                                      TERMKEY_FLAG_UTF8 | TERMKEY_FLAG_CONVERTKP | TERMKEY_FLAG_NOTERMIOS);
  // Without terminfo for the name the common sequences still decode.
  if (!Decoder.Keys)
    Decoder.Keys = termkey_new_abstract("xterm", TERMKEY_FLAG_UTF8 | TERMKEY_FLAG_CONVERTKP | TERMKEY_FLAG_NOTERMIOS);
  if (Decoder.Keys) termkey_set_canonflags(Decoder.Keys, termkey_get_canonflags(Decoder.Keys) | TERMKEY_CANON_DELBS);
}

std::size_t KeyDecoderRoom() {
  if (!Decoder.Keys || Decoder.Count + MaxKeyBytes > QueueCapacity) return 0;
  return RawCapacity - Decoder.RawCount;
}

std::size_t KeyDecoderPush(const char* bytes, std::size_t count, std::int64_t nowMs) {
  std::size_t room = KeyDecoderRoom();
  if (count > room) count = room;
  if (count == 0) return 0;
  std::memcpy(Decoder.Raw + Decoder.RawCount, bytes, count);
  Decoder.RawCount += count;
  Decoder.LastInputMs = nowMs;
  KeyDecoderPoll(nowMs);
  return count;
}

void KeyDecoderPoll(std::int64_t nowMs) {
  if (!Decoder.Keys) return;
  // A sequence arrives in one burst: a pause ends the swallowing of a bad one.
  if (Decoder.Feed == FeedState::Discard && Quiet(nowMs)) Decoder.Feed = FeedState::Ground;
  for (;;) {
    FeedLibrary(nowMs);
    bool progress = false;
    while (Decoder.Count + MaxKeyBytes <= QueueCapacity) {
      TermKeyKey key{};  // libtermkey leaves it untouched for some forced results
      TermKeyResult result = termkey_getkey(Decoder.Keys, &key);
      // A partial sequence (a lone ESC, ESC [ ...) ends as keys once quiet;
      // one that fills the whole buffer (an endless string) is junk and ends now.
      if (result == TERMKEY_RES_AGAIN &&
          ((Decoder.RawCount == 0 && Quiet(nowMs)) || termkey_get_buffer_remaining(Decoder.Keys) < 8)) {
        result = termkey_getkey_force(Decoder.Keys, &key);
      }
      if (result != TERMKEY_RES_KEY) break;
      QueueKey(MapKey(key));
      progress = true;
    }
    // With nothing left in libtermkey, no sequence is open there any more (a
    // partial one was ended as keys); while bytes remain, the state of the
    // last byte fed stands.
    if (!LibraryHoldsBytes() && Decoder.Feed != FeedState::Discard) {
      Decoder.Feed = FeedState::Ground;
      Decoder.EscRun = 0;
    }
    // More raw bytes can go in once libtermkey has made room.
    if (!progress || Decoder.RawCount == 0 || Decoder.Count + MaxKeyBytes > QueueCapacity) break;
  }
}

int KeyDecoderWaitMs(std::int64_t nowMs) {
  if (Decoder.RawCount == 0 && !LibraryHoldsBytes()) return -1;
  std::int64_t left = KeyDecoderQuietMs - (nowMs - Decoder.LastInputMs);
  return left < 0 ? 0 : static_cast<int>(left);
}

bool KeyDecoderHasKey() { return Decoder.Count > 0; }

std::uint8_t KeyDecoderTakeByte() {
  if (Decoder.Count == 0) return 0;
  std::uint8_t b = Decoder.Queue[Decoder.Head];
  Decoder.Head = (Decoder.Head + 1) % QueueCapacity;
  --Decoder.Count;
  return b;
}
