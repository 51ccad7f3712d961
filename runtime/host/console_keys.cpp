// The sysop's keys: terminal input -> the gate -> libtermkey -> the PC key
// form. The gate collects each escape sequence whole and hands libtermkey
// only complete sequences of the shapes keys come in, one at a time; the
// rest is dropped whole. libtermkey knows the terminal's escape sequences;
// the tables here say which PC key each decoded key is.
#include "runtime/host/console_keys.h"

#include <termkey.h>

#include <cstring>

#include "runtime/base/pckeys.h"
#include "runtime/host/console_glyphs.h"

namespace {

constexpr std::size_t RawCapacity = 512;
constexpr std::size_t QueueCapacity = 256;
// The parameters of a control sequence that reach libtermkey: no key has
// more of them, a longer one or a greater value (the last Unicode code point).
constexpr int MaxCsiParams = 8;
constexpr int MaxParamDigits = 7;
constexpr long MaxParamValue = 0x10FFFF;
// The longest sequence handed on: ESC ESC [, the parameters and the final.
constexpr std::size_t SequenceCapacity = 3 + MaxCsiParams * (MaxParamDigits + 1);
// libtermkey reads at least one byte a key, and a key is at most two bytes of
// the queue: what one sequence (or one input byte) can add to the queue.
constexpr std::size_t MaxStepKeyBytes = 2 * SequenceCapacity;
constexpr std::uint8_t Esc = 0x1B;

// Where the gate stands in what the terminal sends.
enum class Gate {
  Ground,
  Escape,     // after one or more ESC
  Csi,        // ESC [ or the 8-bit CSI, and its parameters
  LinuxKey,   // ESC [ [: the Linux console's F1-F5 end with one more letter
  Ss3,        // ESC O or the 8-bit SS3
  Mouse,      // the three bytes of an old-style mouse report
  Utf8,       // the rest of a UTF-8 character
  String,     // an 8-bit device-control, operating-system or private string
  StringEsc,  // ESC inside such a string: ESC \ ends it
};

struct DecoderState {
  TermKey* Keys = nullptr;
  char Term[256] = "";  // the terminal type Keys was made for
  Gate State = Gate::Ground;
  // The sequence being collected, as libtermkey will be handed it.
  std::uint8_t Sequence[SequenceCapacity];
  std::size_t SequenceLength = 0;
  int Escapes = 0;     // ESCs in front of it: two say as much as more
  bool Eight = false;  // begun by an 8-bit control: no key, dropped whole
  bool Keep = false;   // CSI: still the shape of a key
  bool ParamsSeen = false;
  int CsiParams = 1;  // parameters begun so far (";" starts the next)
  int ParamDigits = 0;
  long ParamValue = 0;
  long FirstParam = -1;  // -1: not given
  bool ThirdGiven = false;
  int Left = 0;            // Mouse, Utf8: bytes still to come
  std::uint8_t Lead = 0;   // Utf8: the lead byte
  std::uint8_t Replay[4];  // bytes read again before the raw input
  std::size_t ReplayCount = 0;
  char Raw[RawCapacity];  // read from the terminal, not yet through the gate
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

std::uint16_t MapSym(int sym, int modifiers) {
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

// libtermkey's key is read as plain numbers and checked against the ranges of
// its enumerations before any table is looked at: a field it left unset (or
// set out of range) is then no key, never a load of an invalid enum value.
static_assert(sizeof(TermKeyType) == sizeof(int) && sizeof(TermKeySym) == sizeof(int));
std::uint16_t MapKey(const TermKeyKey& key) {
  int type = 0;
  std::memcpy(&type, &key.type, sizeof type);
  int modifiers = key.modifiers & (TERMKEY_KEYMOD_SHIFT | TERMKEY_KEYMOD_ALT | TERMKEY_KEYMOD_CTRL);
  switch (type) {
    case TERMKEY_TYPE_UNICODE:
      if (key.code.codepoint < 0 || key.code.codepoint > MaxParamValue) return 0;
      return MapCharacter(key.code.codepoint, modifiers);
    case TERMKEY_TYPE_KEYSYM: {
      int sym = 0;
      std::memcpy(&sym, &key.code.sym, sizeof sym);
      if (sym <= TERMKEY_SYM_NONE || sym >= TERMKEY_N_SYMS) return 0;
      return MapSym(sym, modifiers);
    }
    case TERMKEY_TYPE_FUNCTION: return MapFunction(key.code.number, modifiers);
    default: return 0;  // mouse, reports, unknown sequences
  }
}

void QueueByte(std::uint8_t b) {
  if (Decoder.Count == QueueCapacity) return;  // never reached: room is checked before each step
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

bool LibraryHoldsBytes() {
  return Decoder.Keys && termkey_get_buffer_remaining(Decoder.Keys) < termkey_get_buffer_size(Decoder.Keys);
}

constexpr int KeyFlags = TERMKEY_FLAG_UTF8 | TERMKEY_FLAG_CONVERTKP | TERMKEY_FLAG_NOTERMIOS;

void OpenLibrary() {
  if (Decoder.Keys) termkey_destroy(Decoder.Keys);
  Decoder.Keys = termkey_new_abstract(Decoder.Term[0] ? Decoder.Term : "xterm", KeyFlags);
  // Without terminfo for the name the common sequences still decode.
  if (!Decoder.Keys) Decoder.Keys = termkey_new_abstract("xterm", KeyFlags);
  if (Decoder.Keys) termkey_set_canonflags(Decoder.Keys, termkey_get_canonflags(Decoder.Keys) | TERMKEY_CANON_DELBS);
}

// Hands one whole sequence to libtermkey and queues the keys it reads from
// it. Nothing more of it will come, so what libtermkey would wait for is
// ended now: its buffer is empty before and after, and it never reads one
// sequence into the next.
void Deliver(const std::uint8_t* bytes, std::size_t count) {
  termkey_push_bytes(Decoder.Keys, reinterpret_cast<const char*>(bytes), count);
  for (std::size_t keys = 0; keys < count && LibraryHoldsBytes(); ++keys) {
    TermKeyKey key{};  // libtermkey leaves it untouched for some forced results
    TermKeyResult result = termkey_getkey(Decoder.Keys, &key);
    if (result == TERMKEY_RES_AGAIN) result = termkey_getkey_force(Decoder.Keys, &key);
    if (result != TERMKEY_RES_KEY) break;
    QueueKey(MapKey(key));
  }
  if (LibraryHoldsBytes()) OpenLibrary();  // not seen: a fresh one starts empty
}

void DeliverByte(std::uint8_t b) { Deliver(&b, 1); }

void DeliverSequence() {
  Deliver(Decoder.Sequence, Decoder.SequenceLength);
  Decoder.State = Gate::Ground;
}

// ESC P and ESC ] would open a device-control or operating-system string, in
// which libtermkey reads everything up to a terminator. We ask the terminal
// for no such strings, so these are Alt+P and Alt+]: handed on as the other
// key of the same PC code.
std::uint8_t AltKey(std::uint8_t c) {
  if (c == 'P') return 'p';
  if (c == ']') return '}';
  return c;
}

// A byte with the top bit set that is no UTF-8 is the meta bit of an 8-bit
// terminal: Alt and the byte without it. After ESC it is Alt once more,
// which changes nothing.
void DeliverMeta(std::uint8_t b, int escapes) {
  std::uint8_t bytes[3] = {Esc, Esc, AltKey(b & 0x7F)};
  if (escapes > 0) Deliver(bytes, 3);
  else Deliver(bytes + 1, 2);
}

void Begin(Gate state) {
  Decoder.State = state;
  Decoder.SequenceLength = 0;
  for (int i = 0; i < Decoder.Escapes; ++i) Decoder.Sequence[Decoder.SequenceLength++] = Esc;
}

void Append(std::uint8_t b) {
  if (Decoder.SequenceLength < SequenceCapacity) Decoder.Sequence[Decoder.SequenceLength++] = b;
}

void BeginCsi(bool eight) {
  Begin(Gate::Csi);
  if (!eight) Append('[');
  Decoder.Eight = eight;
  Decoder.Keep = !eight;
  Decoder.ParamsSeen = false;
  Decoder.CsiParams = 1;
  Decoder.ParamDigits = 0;
  Decoder.ParamValue = 0;
  Decoder.FirstParam = -1;
  Decoder.ThirdGiven = false;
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

void BeginUtf8(std::uint8_t lead) {
  Begin(Gate::Utf8);
  Append(lead);
  Decoder.Lead = lead;
  Decoder.Left = SequenceLength(lead) - 1;
}

// The character's lead was the meta bit after all: it is Alt and a key, and
// the bytes taken for the rest of the character are read again.
void EndUtf8AsMeta() {
  std::size_t start = static_cast<std::size_t>(Decoder.Escapes) + 1;
  std::size_t followers = Decoder.SequenceLength - start;
  // Followers are no lead bytes, so a character never begins in what is read
  // again: the replay is empty here.
  if (Decoder.ReplayCount + followers > sizeof Decoder.Replay) followers = 0;
  std::memmove(Decoder.Replay + followers, Decoder.Replay, Decoder.ReplayCount);
  std::memcpy(Decoder.Replay, Decoder.Sequence + start, followers);
  Decoder.ReplayCount += followers;
  Decoder.State = Gate::Ground;
  DeliverMeta(Decoder.Lead, Decoder.Escapes);
}

// The 8-bit controls that open a sequence or a string; the other C1 bytes
// are the meta bit on a control key (Alt+Tab, Alt+Enter, Alt+Backspace).
bool OpensSequence(std::uint8_t b) {
  return b == 0x8F || b == 0x90 || b == 0x98 || b == 0x9B || (b >= 0x9D && b <= 0x9F);
}

void BeginEight(std::uint8_t b) {
  Decoder.Escapes = 0;
  if (b == 0x9B) {
    BeginCsi(true);
  } else if (b == 0x8F) {
    Begin(Gate::Ss3);
    Decoder.Eight = true;
  } else {
    Begin(Gate::String);
  }
}

// The finals of the control sequences keys come as (cursor and editing keys,
// F1-F4, Shift+Tab, the vt "~" keys, CSI u, rxvt's modified keys); any other
// is a report or a key the PC has none of. CSI M is a mouse report.
bool KeyFinal(std::uint8_t final) { return final != 0 && std::strchr("@ABCDFHLPQRSZ^cdu~", final) != nullptr; }

// The finals whose key is a code point from the parameters: CSI code u, and
// CSI 27 ; modifiers ; code ~. libtermkey reads a missing one beside its
// tables, so without it the sequence is no key.
bool CodePointGiven(std::uint8_t final) {
  if (final == 'u') return Decoder.FirstParam >= 0;
  if (final == '~') return Decoder.FirstParam >= 0 && (Decoder.FirstParam != 27 || Decoder.ThirdGiven);
  return true;
}

// One parameter byte of a control sequence. libtermkey adds up a parameter
// without bounds (20 digits wrap it negative, and a negative code point
// indexes outside its tables) and joins the digits on both sides of a ":":
// past the bounds, or with any other parameter byte, the sequence is no key.
void CsiParameter(std::uint8_t b) {
  Decoder.ParamsSeen = true;
  if (!Decoder.Keep) return;
  if (b >= '0' && b <= '9' && Decoder.ParamDigits < MaxParamDigits &&
      Decoder.ParamValue * 10 + (b - '0') <= MaxParamValue) {
    ++Decoder.ParamDigits;
    Decoder.ParamValue = Decoder.ParamValue * 10 + (b - '0');
    if (Decoder.CsiParams == 1) Decoder.FirstParam = Decoder.ParamValue;
    if (Decoder.CsiParams == 3) Decoder.ThirdGiven = true;
    Append(b);
  } else if (b == ';' && Decoder.CsiParams < MaxCsiParams) {
    ++Decoder.CsiParams;
    Decoder.ParamDigits = 0;
    Decoder.ParamValue = 0;
    Append(b);
  } else {
    Decoder.Keep = false;
  }
}

// Takes one byte through the gate. Returns false when the byte ended what
// was being collected without being part of it: the state has changed and
// the byte is to be read again.
bool Step(std::uint8_t b) {
  switch (Decoder.State) {
    case Gate::Ground:
      Decoder.Escapes = 0;
      if (b == Esc) {
        Decoder.State = Gate::Escape;
        Decoder.Escapes = 1;
      } else if (b < 0x80) {
        DeliverByte(b);
      } else if (SequenceLength(b) > 0) {
        BeginUtf8(b);
      } else if (OpensSequence(b)) {
        BeginEight(b);
      } else {
        DeliverMeta(b, 0);
      }
      return true;

    case Gate::Escape:
      if (b == Esc) {
        Decoder.Escapes = 2;
      } else if (b == '[') {
        BeginCsi(false);
      } else if (b == 'O') {
        Begin(Gate::Ss3);
        Append('O');
        Decoder.Eight = false;
      } else if (b < 0x80) {
        Begin(Gate::Ground);
        Append(AltKey(b));
        DeliverSequence();
      } else if (SequenceLength(b) > 0) {
        BeginUtf8(b);
      } else if (OpensSequence(b)) {
        // An 8-bit control begun after ESC: the ESC was cut short.
        Decoder.State = Gate::Ground;
        return false;
      } else {
        Decoder.State = Gate::Ground;
        DeliverMeta(b, Decoder.Escapes);
      }
      return true;

    case Gate::Csi:
      if (b >= 0x20 && b <= 0x3F) {
        if (b <= 0x2F) Decoder.Keep = false;  // intermediate bytes: no key has them
        CsiParameter(b);
        return true;
      }
      if (b >= 0x40 && b <= 0x7E) {
        if (!Decoder.ParamsSeen && b == 'M') {
          Decoder.State = Gate::Mouse;
          Decoder.Left = 3;
        } else if (!Decoder.ParamsSeen && b == '[' && Decoder.Keep) {
          Decoder.State = Gate::LinuxKey;
          Append(b);
        } else if (Decoder.Keep && KeyFinal(b) && CodePointGiven(b)) {
          Append(b);
          DeliverSequence();
        } else {
          Decoder.State = Gate::Ground;
        }
        return true;
      }
      // A control byte, ESC or a byte with the top bit set cuts the sequence
      // off: it is dropped and the byte is read for itself.
      Decoder.State = Gate::Ground;
      return false;

    case Gate::LinuxKey:
      if (b >= 0x40 && b <= 0x7E) {
        Append(b);
        DeliverSequence();
        return true;
      }
      Decoder.State = Gate::Ground;
      return false;

    case Gate::Ss3:
      if (b >= 0x40 && b <= 0x7E) {
        Append(b);
        if (Decoder.Eight) Decoder.State = Gate::Ground;
        else DeliverSequence();
        return true;
      }
      // ESC O and no key: Alt+O, then the byte. The 8-bit SS3 is dropped.
      if (Decoder.Eight) Decoder.State = Gate::Ground;
      else DeliverSequence();
      return false;

    case Gate::Mouse:
      // The report's bytes are 32 and up; anything else is no report.
      if (b < 0x20) {
        Decoder.State = Gate::Ground;
        return false;
      }
      if (--Decoder.Left == 0) Decoder.State = Gate::Ground;
      return true;

    case Gate::Utf8: {
      int index = SequenceLength(Decoder.Lead) - Decoder.Left;
      if (!ValidFollower(Decoder.Lead, index, b)) {
        EndUtf8AsMeta();
        return false;
      }
      Append(b);
      if (--Decoder.Left > 0) return true;
      // U+0080 to U+009F are the C1 controls, in UTF-8 as in 8 bits: no key.
      // After ESC a character is Alt and a character, which no PC key is.
      bool control = Decoder.Lead == 0xC2 && b < 0xA0;
      if (control || Decoder.Escapes > 0) Decoder.State = Gate::Ground;
      else DeliverSequence();
      return true;
    }

    case Gate::String:
      if (b == Esc) Decoder.State = Gate::StringEsc;
      else if (b == 0x9C || b == 0x07) Decoder.State = Gate::Ground;
      return true;

    case Gate::StringEsc:
      Decoder.State = Gate::Ground;
      if (b == '\\') return true;
      Decoder.State = Gate::Escape;
      Decoder.Escapes = 1;
      return false;
  }
  return true;
}

// Ends what is being collected when the input has gone quiet: a sequence
// arrives in one burst, so nothing more of it will come. The unfinished
// shapes a key can take end as the keys they were typed as (a lone ESC is
// Escape, ESC [ 1 ; is Alt+[ and "1;", ESC O is Alt+O, a lone 8-bit CSI is
// the meta bit on Escape, a lone lead byte the meta bit on a letter); the
// rest is dropped.
void EndAtQuiet() {
  Gate state = Decoder.State;
  Decoder.State = Gate::Ground;
  switch (state) {
    case Gate::Escape: {
      std::uint8_t escapes[2] = {Esc, Esc};
      Deliver(escapes, static_cast<std::size_t>(Decoder.Escapes));
      break;
    }
    case Gate::Csi:
      if (Decoder.Eight && !Decoder.ParamsSeen) {
        DeliverMeta(0x9B, 0);
      } else if (Decoder.Keep) {
        std::size_t prefix = static_cast<std::size_t>(Decoder.Escapes) + 1;
        Deliver(Decoder.Sequence, prefix);
        for (std::size_t i = prefix; i < Decoder.SequenceLength; ++i) DeliverByte(Decoder.Sequence[i]);
      }
      break;
    case Gate::Ss3:
      if (!Decoder.Eight) DeliverSequence();
      break;
    case Gate::Utf8: EndUtf8AsMeta(); break;
    default: break;  // mouse reports, strings: dropped
  }
}

bool Quiet(std::int64_t nowMs) { return nowMs - Decoder.LastInputMs >= KeyDecoderQuietMs; }

bool QueueHasRoom() { return Decoder.Count + MaxStepKeyBytes <= QueueCapacity; }

// Takes the input through the gate while the queue has room for what one
// byte can add; then, once quiet, ends what was being collected.
void Drain(std::int64_t nowMs) {
  if (!Decoder.Keys) return;
  std::size_t used = 0;
  const auto* raw = reinterpret_cast<const std::uint8_t*>(Decoder.Raw);
  for (;;) {
    while (QueueHasRoom() && (Decoder.ReplayCount > 0 || used < Decoder.RawCount)) {
      if (Decoder.ReplayCount > 0) {
        if (Step(Decoder.Replay[0])) {
          --Decoder.ReplayCount;
          std::memmove(Decoder.Replay, Decoder.Replay + 1, Decoder.ReplayCount);
        }
      } else if (Step(raw[used])) {
        ++used;
      }
    }
    bool allRead = Decoder.ReplayCount == 0 && used == Decoder.RawCount;
    if (!allRead || Decoder.State == Gate::Ground || !Quiet(nowMs) || !QueueHasRoom()) break;
    EndAtQuiet();
  }
  std::memmove(Decoder.Raw, Decoder.Raw + used, Decoder.RawCount - used);
  Decoder.RawCount -= used;
}

}  // namespace

void KeyDecoderReset(const char* term) {
  Decoder.RawCount = 0;
  Decoder.ReplayCount = 0;
  Decoder.State = Gate::Ground;
  Decoder.Escapes = 0;
  Decoder.Head = 0;
  Decoder.Count = 0;
  Decoder.LastInputMs = 0;
  const char* name = term && *term ? term : "xterm";
  // libtermkey's buffer is empty between sequences, so one made for the same
  // terminal type is as good as new (and reading terminfo again is slow).
  if (Decoder.Keys && std::strcmp(Decoder.Term, name) == 0 && !LibraryHoldsBytes()) return;
  if (std::strlen(name) < sizeof Decoder.Term) std::strcpy(Decoder.Term, name);
  else std::strcpy(Decoder.Term, "xterm");
  OpenLibrary();
}

std::size_t KeyDecoderRoom() {
  if (!Decoder.Keys || !QueueHasRoom()) return 0;
  return RawCapacity - Decoder.RawCount;
}

std::size_t KeyDecoderPush(const char* bytes, std::size_t count, std::int64_t nowMs) {
  // What was collected before a pause ends first: these bytes are no part of it.
  if (Quiet(nowMs)) Drain(nowMs);
  std::size_t room = KeyDecoderRoom();
  if (count > room) count = room;
  if (count == 0) return 0;
  std::memcpy(Decoder.Raw + Decoder.RawCount, bytes, count);
  Decoder.RawCount += count;
  Decoder.LastInputMs = nowMs;
  Drain(nowMs);
  return count;
}

void KeyDecoderPoll(std::int64_t nowMs) { Drain(nowMs); }

int KeyDecoderWaitMs(std::int64_t nowMs) {
  if (Decoder.RawCount == 0 && Decoder.ReplayCount == 0 && Decoder.State == Gate::Ground) return -1;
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
