// The character-set stage, between telnet (or the back-end) and the door:
// with KESTRA_LINE_CHARSET=utf8, or auto and a client whose terminal type
// shows UTF-8, door bytes go out as UTF-8 and UTF-8 comes in as door bytes
// (line_codec.cpp has the translation); otherwise bytes pass unchanged.
#include "runtime/host/line_backend.h"
#include "runtime/host/line_codec.h"

namespace linebackend {
namespace {

struct CharsetState {
  bool Utf8 = false;
  linecodec::Utf8Decoder Decoder;
};
CharsetState C;

}  // namespace

void CharsetStart(bool utf8) { C.Utf8 = utf8; }

void CharsetForget() { C = CharsetState{}; }

void CharsetForTerminal(const char* name) { C.Utf8 = name && linecodec::TerminalTakesUtf8(name); }

bool CharsetOn() { return C.Utf8; }

std::size_t CharsetEncode(const std::uint8_t*& p, std::size_t& n, std::uint8_t* out, std::size_t room) {
  return linecodec::EncodeUtf8Text(p, n, out, room);
}

void CharsetReceive(const std::uint8_t* p, std::size_t n) {
  if (!C.Utf8) {
    RxAppend(p, n);
    return;
  }
  for (std::size_t i = 0; i < n; ++i) {
    int d = linecodec::DecodeUtf8(C.Decoder, p[i]);
    if (d >= 0) RxPut(static_cast<std::uint8_t>(d));
  }
}

std::size_t CharsetUnfinished(const std::uint8_t* p, std::size_t n) {
  std::size_t keep = 0;
  if (C.Utf8)
    while (keep < n && (p[keep] & 0xC0) == 0x80) ++keep;
  return keep;
}

}  // namespace linebackend
