// The telnet stage, between the back-end and the character set: libtelnet
// takes the commands out of what the client sends and answers them, data
// IACs are doubled on the way out, a CR goes out as CR NUL until the client
// takes binary, and a client's CR LF or CR NUL comes in as one CR. On
// telnetd-fd: and telnet: the door is the server and negotiates first.
#include <stddef.h>  // before libtelnet.h, which uses size_t without it

#include <libtelnet.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <cstring>

#include "runtime/host/line_backend.h"

namespace linebackend {
namespace {

constexpr std::uint8_t Cr = 13;
constexpr std::uint8_t Lf = 10;

// A compressed stream the client started although the door never offered one.
// While it runs, nothing the client sends is a key. Once it cannot be inflated
// (libtelnet built without zlib, or bytes that are no zlib stream), where it
// would end is unknowable: everything the client sends for the rest of the
// call is read and dropped, telnet commands included.
enum class ClientStream : std::uint8_t {
  Plain,
  Starting,   // IAC SB COMPRESS2 IAC SE seen, libtelnet has not begun to inflate
  Inflating,  // libtelnet inflates; its output is dropped until the stream ends
  Broken,     // for good
};

struct TelnetState {
  telnet_t* Tn = nullptr;
  // While the door waits for the answers to its offers: a second parser that
  // only reports the client's negotiation (refusals included), and the answers
  // still missing.
  telnet_t* Watch = nullptr;
  unsigned Awaited = 0;
  bool AskType = false;  // KESTRA_LINE_CHARSET=auto: the client's terminal type decides
  bool SkipSub = false;  // the rest of a sub-negotiation libtelnet gave up on
  ClientStream Compressed = ClientStream::Plain;
  bool BinaryOut = true;  // CR goes out bare (else as CR NUL)
  bool PendingCr = false;
  bool LastInCr = false;
};
TelnetState T;

// Data after the telnet layer: CR LF and CR NUL from a telnet client are one
// CR; then the character set.
void DataIn(const std::uint8_t* p, std::size_t n) {
  std::size_t from = 0;
  for (std::size_t i = 0; i < n; ++i) {
    std::uint8_t b = p[i];
    bool follows = T.LastInCr && (b == Lf || b == 0);
    T.LastInCr = b == Cr;
    if (!follows) continue;
    CharsetReceive(p + from, i - from);
    from = i + 1;
  }
  CharsetReceive(p + from, n - from);
}

// Answers the door waits for after its offers (bits of TelnetState::Awaited).
constexpr unsigned AwaitEcho = 1, AwaitSga = 2, AwaitBinaryUs = 4, AwaitBinaryHim = 8, AwaitTtype = 16,
                   AwaitTtypeName = 32;

void TelnetEvent(telnet_t*, telnet_event_t* ev, void*) {
  switch (ev->type) {
    case TELNET_EV_DATA:
      // Bytes of a broken sub-negotiation or of an unasked-for compressed
      // stream are protocol, never the caller's keys.
      if (T.SkipSub || T.Compressed != ClientStream::Plain) break;
      DataIn(reinterpret_cast<const std::uint8_t*>(ev->data.buffer), ev->data.size);
      break;
    case TELNET_EV_SEND: TxAppendWire(reinterpret_cast<const std::uint8_t*>(ev->data.buffer), ev->data.size); break;
    case TELNET_EV_DO:
      if (ev->neg.telopt == TELNET_TELOPT_BINARY) {
        T.BinaryOut = true;
        ChooseTxPath();
      }
      break;
    case TELNET_EV_DONT:
      if (ev->neg.telopt == TELNET_TELOPT_BINARY) {
        T.BinaryOut = false;
        ChooseTxPath();
      }
      break;
    case TELNET_EV_WILL:
      if (ev->neg.telopt == TELNET_TELOPT_TTYPE && T.AskType && T.Watch) telnet_ttype_send(T.Tn);
      break;
    case TELNET_EV_TTYPE:
      // Only the first name, and only before the session's first byte.
      if (ev->ttype.cmd == TELNET_TTYPE_IS && T.AskType && (T.Awaited & AwaitTtypeName)) {
        CharsetForTerminal(ev->ttype.name);
        ChooseTxPath();
        T.Awaited &= ~AwaitTtypeName;
      }
      break;
    case TELNET_EV_IAC:
      if (ev->iac.cmd == TELNET_SE) T.SkipSub = false;
      break;
    case TELNET_EV_WARNING:
    case TELNET_EV_ERROR:
      // A sub-negotiation too long for libtelnet's buffer: it stops collecting
      // and would pass the rest on as data, up to the IAC SE that ends it.
      if (ev->error.func && std::strcmp(ev->error.func, "_buffer_byte") == 0) T.SkipSub = true;
      // The client's compressed stream could not be inflated (the one error
      // telnet_recv raises) or started (a second start inside a running
      // stream is no harm): libtelnet gives it up and would take the bytes
      // behind it as plain. Told by the function, as libtelnet leaves the
      // error code unset.
      if (ev->error.func &&
          (std::strcmp(ev->error.func, "telnet_recv") == 0 ||
           (std::strcmp(ev->error.func, "_init_zlib") == 0 && T.Compressed != ClientStream::Inflating)))
        T.Compressed = ClientStream::Broken;
      break;
    case TELNET_EV_SUBNEGOTIATION:
      if (ev->sub.telopt == TELNET_TELOPT_COMPRESS2 && T.Compressed == ClientStream::Plain)
        T.Compressed = ClientStream::Starting;
      break;
    case TELNET_EV_COMPRESS:
      // The door never offers compression, so a client that starts it is
      // refused: what libtelnet inflates is dropped until the stream ends.
      if (T.Compressed == ClientStream::Broken) break;
      if (ev->compress.state != 0) T.Compressed = ClientStream::Inflating;
      else if (T.Compressed == ClientStream::Inflating) T.Compressed = ClientStream::Plain;
      break;
    default:
      // Other commands and sub-negotiations are taken out of the input;
      // libtelnet has already answered what needs an answer.
      break;
  }
}

// The second parser's report: which of the door's offers the client answered.
void WatchEvent(telnet_t*, telnet_event_t* ev, void*) {
  struct Answer {
    telnet_event_type_t Type;
    unsigned char Option;
    unsigned Awaited;
  };
  static constexpr Answer Answers[] = {
      {TELNET_EV_DO, TELNET_TELOPT_ECHO, AwaitEcho},
      {TELNET_EV_DONT, TELNET_TELOPT_ECHO, AwaitEcho},
      {TELNET_EV_DO, TELNET_TELOPT_SGA, AwaitSga},
      {TELNET_EV_DONT, TELNET_TELOPT_SGA, AwaitSga},
      {TELNET_EV_DO, TELNET_TELOPT_BINARY, AwaitBinaryUs},
      {TELNET_EV_DONT, TELNET_TELOPT_BINARY, AwaitBinaryUs},
      {TELNET_EV_WILL, TELNET_TELOPT_BINARY, AwaitBinaryHim},
      {TELNET_EV_WONT, TELNET_TELOPT_BINARY, AwaitBinaryHim},
      {TELNET_EV_WILL, TELNET_TELOPT_TTYPE, AwaitTtype},
      {TELNET_EV_WONT, TELNET_TELOPT_TTYPE, AwaitTtype},
  };
  for (const Answer& a : Answers) {
    if (ev->type != a.Type || ev->neg.telopt != a.Option || !(T.Awaited & a.Awaited)) continue;
    T.Awaited &= ~a.Awaited;
    // A client that will tell its terminal type is asked for it (the main parser sends the request).
    if (a.Awaited == AwaitTtype && a.Type == TELNET_EV_WILL) T.Awaited |= AwaitTtypeName;
  }
}

const telnet_telopt_t TelnetOptions[] = {
    {TELNET_TELOPT_ECHO, TELNET_WILL, TELNET_DONT},
    {TELNET_TELOPT_SGA, TELNET_WILL, TELNET_DO},
    {TELNET_TELOPT_BINARY, TELNET_WILL, TELNET_DO},
    {-1, 0, 0},
};
// The same, and the client may tell its terminal type (KESTRA_LINE_CHARSET=auto).
const telnet_telopt_t TelnetOptionsAskingType[] = {
    {TELNET_TELOPT_ECHO, TELNET_WILL, TELNET_DONT},
    {TELNET_TELOPT_SGA, TELNET_WILL, TELNET_DO},
    {TELNET_TELOPT_BINARY, TELNET_WILL, TELNET_DO},
    {TELNET_TELOPT_TTYPE, TELNET_WONT, TELNET_DO},
    {-1, 0, 0},
};

}  // namespace

bool TelnetStart(bool negotiates, bool askType) {
  T.AskType = askType;
  T.Tn = telnet_init(askType ? TelnetOptionsAskingType : TelnetOptions, TelnetEvent, 0, nullptr);
  if (!T.Tn) return false;
  // Until the peer agrees to binary, a bare CR goes out as CR NUL.
  T.BinaryOut = !negotiates;
  return true;
}

// The door as telnet server: character mode, no local echo, binary both
// ways, the terminal type when asked for; a second parser watches for the
// answers while NegotiateTelnet waits for them.
void TelnetOffer() {
  T.Watch = telnet_init(nullptr, WatchEvent, TELNET_FLAG_PROXY, nullptr);
  T.Awaited = AwaitEcho | AwaitSga | AwaitBinaryUs | AwaitBinaryHim | (T.AskType ? AwaitTtype : 0);
  telnet_negotiate(T.Tn, TELNET_WILL, TELNET_TELOPT_ECHO);
  telnet_negotiate(T.Tn, TELNET_WILL, TELNET_TELOPT_SGA);
  telnet_negotiate(T.Tn, TELNET_WILL, TELNET_TELOPT_BINARY);
  telnet_negotiate(T.Tn, TELNET_DO, TELNET_TELOPT_BINARY);
  if (T.AskType) telnet_negotiate(T.Tn, TELNET_DO, TELNET_TELOPT_TTYPE);
}

bool TelnetAwaitsAnswers() { return T.Watch && T.Awaited != 0; }

void TelnetEndOffer() {
  if (T.Watch) telnet_free(T.Watch);
  T.Watch = nullptr;
  T.Awaited = 0;
}

void TelnetForget() {
  if (T.Tn) telnet_free(T.Tn);
  if (T.Watch) telnet_free(T.Watch);
  T = TelnetState{};
}

void ChooseTxPath() {
  if (!L.Telnet && !CharsetOn()) L.Path = TxPath::Direct;
  else if (L.Telnet && !CharsetOn() && T.BinaryOut) L.Path = TxPath::DoubleIac;
  else L.Path = TxPath::Staged;
}

void TelnetReceive(const std::uint8_t* raw, std::size_t n) {
  if (T.Compressed == ClientStream::Broken) return;
  if (T.Watch) telnet_recv(T.Watch, reinterpret_cast<const char*>(raw), n);
  telnet_recv(T.Tn, reinterpret_cast<const char*>(raw), n);
  // A stream libtelnet did not begin to inflate along with its start never will be.
  if (T.Compressed == ClientStream::Starting) T.Compressed = ClientStream::Broken;
}

void TelnetSend(const std::uint8_t* p, std::size_t n) {
  if (T.BinaryOut) {
    telnet_send(T.Tn, reinterpret_cast<const char*>(p), n);
    return;
  }
  // NVT: a CR that no LF follows is CR NUL; the NUL goes out with the next byte.
  std::uint8_t out[2 * StageSize];
  while (n > 0) {
    std::size_t used = 0;
    while (n > 0 && used + 2 <= sizeof out) {
      std::uint8_t b = *p++;
      --n;
      if (T.PendingCr && b != Lf) out[used++] = 0;
      T.PendingCr = b == Cr;
      out[used++] = b;
    }
    telnet_send(T.Tn, reinterpret_cast<const char*>(out), used);
  }
}

// One pass, sixteen bytes at a time where SSE2 is there: each piece is stored
// whole before an IAC in it is known, hence the sixteen bytes of room more.
std::uint8_t* TelnetDoubleIac(const std::uint8_t* p, std::size_t n, std::uint8_t* out) {
  std::size_t i = 0;
#if defined(__SSE2__)
  const __m128i iacs = _mm_set1_epi8(static_cast<char>(TELNET_IAC));
  auto load = [](const std::uint8_t* at) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at)); };
  auto iacsIn = [&iacs](__m128i v) { return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, iacs))); };
  while (i + 16 <= n) {
    __m128i v = load(p + i);
    unsigned found = iacsIn(v);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), v);
    if (found == 0) {
      i += 16;
      out += 16;
      continue;
    }
    // Through the first IAC, then the IAC again over what was stored behind it.
    std::size_t through = static_cast<unsigned>(__builtin_ctz(found)) + 1;
    out += through;
    *out++ = TELNET_IAC;
    i += through;
  }
  // The last sixteen bytes stored again at their places, when none of them is
  // an IAC (the places of the earlier ones then hold).
  if (i < n && n >= 16) {
    __m128i v = load(p + n - 16);
    if (iacsIn(v) == 0) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + (n - i) - 16), v);
      out += n - i;
      i = n;
    }
  }
#endif
  for (; i < n; ++i) {
    *out++ = p[i];
    if (p[i] == TELNET_IAC) *out++ = TELNET_IAC;
  }
  return out;
}

}  // namespace linebackend
