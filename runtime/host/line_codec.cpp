#include "runtime/host/line_codec.h"

#include <array>
#include <cstddef>
#include <cstring>
#include <string_view>

#include "runtime/host/ascii.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace linecodec {
namespace {

// Glyphs of bytes 0x80-0xFF as a PC shows them.
constexpr std::uint16_t HighGlyphs[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE,
    0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6,
    0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA,
    0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502,
    0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514,
    0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550,
    0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C,
    0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320,
    0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

struct GlyphByte {
  std::uint16_t Code;
  std::uint8_t Byte;
};

// The same table sorted by glyph, for the way back.
constexpr std::array<GlyphByte, 128> SortedGlyphs() {
  std::array<GlyphByte, 128> rows{};
  for (std::size_t i = 0; i < 128; ++i) rows[i] = GlyphByte{HighGlyphs[i], static_cast<std::uint8_t>(0x80 + i)};
  for (std::size_t i = 1; i < rows.size(); ++i)
    for (std::size_t j = i; j > 0 && rows[j - 1].Code > rows[j].Code; --j) {
      GlyphByte t = rows[j];
      rows[j] = rows[j - 1];
      rows[j - 1] = t;
    }
  return rows;
}
constexpr std::array<GlyphByte, 128> ByGlyph = SortedGlyphs();

// Terminal types (as telnet clients report them) of emulators that show
// UTF-8: every name of such a family ("xterm-256color", "screen.xterm", "vt220-am").
// Everything else, the BBS terminals (ansi, ansi-bbs, syncterm, pcansi, avatar)
// among them, keeps code page 437.
constexpr std::string_view Utf8Families[] = {
    "xterm", "linux",   "screen", "tmux",  "rxvt",    "urxvt",   "vt100",     "vt102", "vt220",
    "vt320", "vt420",   "vt520",  "putty", "konsole", "gnome",   "alacritty", "kitty", "foot",
    "st",    "wezterm", "mlterm", "eterm", "cygwin",  "contour", "termite",
};

}  // namespace

bool TerminalTakesUtf8(std::string_view name) {
  for (std::string_view family : Utf8Families) {
    if (name.size() < family.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < family.size() && same; ++i) same = AsciiLower(name[i]) == family[i];
    // The family name itself, or it followed by a variant ("-256color", ".xterm", "+fkeys").
    char next = name.size() > family.size() ? AsciiLower(name[family.size()]) : '\0';
    if (same && !(next >= 'a' && next <= 'z')) return true;
  }
  return false;
}

int EncodeUtf8(std::uint8_t byte, std::uint8_t out[3]) {
  if (byte < 0x80) {
    out[0] = byte;
    return 1;
  }
  std::uint16_t code = HighGlyphs[byte - 0x80];
  if (code < 0x800) {
    out[0] = static_cast<std::uint8_t>(0xC0 | (code >> 6));
    out[1] = static_cast<std::uint8_t>(0x80 | (code & 0x3F));
    return 2;
  }
  out[0] = static_cast<std::uint8_t>(0xE0 | (code >> 12));
  out[1] = static_cast<std::uint8_t>(0x80 | ((code >> 6) & 0x3F));
  out[2] = static_cast<std::uint8_t>(0x80 | (code & 0x3F));
  return 3;
}

namespace {

// The UTF-8 form of each byte 0x80-0xFF, its length first.
struct HighForm {
  std::uint8_t Length;
  std::uint8_t Bytes[3];
};

constexpr std::array<HighForm, 128> HighForms() {
  std::array<HighForm, 128> forms{};
  for (std::size_t i = 0; i < 128; ++i) {
    std::uint16_t code = HighGlyphs[i];
    if (code < 0x800)
      forms[i] = {2,
                  {static_cast<std::uint8_t>(0xC0 | (code >> 6)), static_cast<std::uint8_t>(0x80 | (code & 0x3F)), 0}};
    else
      forms[i] = {
          3,
          {static_cast<std::uint8_t>(0xE0 | (code >> 12)), static_cast<std::uint8_t>(0x80 | ((code >> 6) & 0x3F)),
           static_cast<std::uint8_t>(0x80 | (code & 0x3F))}};
  }
  return forms;
}
constexpr std::array<HighForm, 128> HighForm437 = HighForms();

}  // namespace

std::size_t EncodeUtf8Text(const std::uint8_t*& in, std::size_t& n, std::uint8_t* out, std::size_t room) {
  std::size_t used = 0;
  while (n > 0 && used + 3 <= room) {
#if defined(__SSE2__)
    // Sixteen bytes below 0x80 go as they are; the room checked for them is
    // what byte by byte would have found before each of them.
    if (n >= 16 && used + 18 <= room) {
      __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
      if (_mm_movemask_epi8(v) == 0) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + used), v);
        used += 16;
        in += 16;
        n -= 16;
        continue;
      }
    }
#endif
    std::uint8_t b = *in++;
    --n;
    if (b < 0x80) {
      out[used++] = b;
      continue;
    }
    const HighForm& form = HighForm437[b - 0x80];
    std::memcpy(out + used, form.Bytes, 3);
    used += form.Length;
  }
  return used;
}

int Cp437Byte(std::uint32_t code) {
  std::size_t lo = 0, hi = ByGlyph.size();
  while (lo < hi) {
    std::size_t mid = (lo + hi) / 2;
    if (ByGlyph[mid].Code < code) lo = mid + 1;
    else hi = mid;
  }
  if (lo < ByGlyph.size() && ByGlyph[lo].Code == code) return ByGlyph[lo].Byte;
  return -1;
}

int DecodeUtf8(Utf8Decoder& d, std::uint8_t byte) {
  if ((byte & 0xC0) == 0x80) {
    // A continuation byte outside a sequence is dropped.
    if (d.Need == 0) return -1;
    d.Code = (d.Code << 6) | (byte & 0x3F);
    if (--d.Need != 0) return -1;
    if (d.Code < d.Min) return -1;
    return Cp437Byte(d.Code);
  }
  // Any other byte ends an unfinished sequence, which is dropped.
  d.Need = 0;
  if (byte < 0x80) return byte == 0x7F ? 0x08 : byte;
  if (byte >= 0xC2 && byte <= 0xDF) {
    d.Code = byte & 0x1F;
    d.Need = 1;
    d.Min = 0x80;
  } else if (byte >= 0xE0 && byte <= 0xEF) {
    d.Code = byte & 0x0F;
    d.Need = 2;
    d.Min = 0x800;
  } else if (byte >= 0xF0 && byte <= 0xF4) {
    d.Code = byte & 0x07;
    d.Need = 3;
    d.Min = 0x10000;
  }
  // 0xC0, 0xC1 and 0xF5-0xFF never start a character.
  return -1;
}

}  // namespace linecodec
