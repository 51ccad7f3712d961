// CountedString: the one text type of the runtime. A length byte and at most
// 255 single-byte characters (code page 437), as in memory and in the string
// fields of the BBS data files. Appends beyond 255 characters are dropped.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

class CountedString {
 public:
  static constexpr std::size_t MaxLength = 255;

  // Provided, not defaulted: an empty string made with {} (a "return {}") then
  // sets its length only, instead of zeroing all 256 bytes first.
  CountedString() {}
  CountedString(const char* text) { Assign(std::string_view(text)); }
  CountedString(std::string_view text) { Assign(text); }
  CountedString(const std::string& text) { Assign(std::string_view(text)); }

  std::uint8_t Length() const { return Len; }
  bool Empty() const { return Len == 0; }
  const char* Data() const { return Chars; }
  char* Data() { return Chars; }
  std::string_view View() const { return std::string_view(Chars, Len); }
  operator std::string_view() const { return View(); }
  std::string Str() const { return std::string(Chars, Len); }

  // 0-based access; reading behind the length gives 0.
  char operator[](std::size_t i) const { return i < Len ? Chars[i] : '\0'; }
  char& At(std::size_t i) { return Chars[i]; }
  std::uint8_t Byte(std::size_t i) const { return static_cast<std::uint8_t>((*this)[i]); }

  void Clear() { Len = 0; }
  void SetLength(std::size_t n) { Len = static_cast<std::uint8_t>(n > MaxLength ? MaxLength : n); }
  void Assign(std::string_view text) {
    Len = static_cast<std::uint8_t>(text.size() > MaxLength ? MaxLength : text.size());
    if (Len) std::memcpy(Chars, text.data(), Len);
  }
  CountedString& Append(char c) {
    if (Len < MaxLength) Chars[Len++] = c;
    return *this;
  }
  CountedString& Append(std::string_view text) {
    std::size_t n = text.size();
    if (n > MaxLength - Len) n = MaxLength - Len;
    if (n) std::memcpy(Chars + Len, text.data(), n);
    Len = static_cast<std::uint8_t>(Len + n);
    return *this;
  }
  CountedString& operator+=(std::string_view text) { return Append(text); }
  CountedString& operator+=(char c) { return Append(c); }
  // Removes characters [pos, pos + count) (0-based).
  void Erase(std::size_t pos, std::size_t count = 1) {
    if (pos >= Len) return;
    if (count > Len - pos) count = Len - pos;
    std::memmove(Chars + pos, Chars + pos + count, Len - pos - count);
    Len = static_cast<std::uint8_t>(Len - count);
  }
  // Inserts before pos (0-based); what would pass 255 characters is lost.
  void Insert(std::size_t pos, std::string_view text) {
    if (pos > Len) pos = Len;
    CountedString tail(View().substr(pos));
    Len = static_cast<std::uint8_t>(pos);
    Append(text);
    Append(tail.View());
  }
  CountedString Sub(std::size_t pos, std::size_t count = MaxLength) const {
    if (pos >= Len) return {};
    return CountedString(View().substr(pos, count));
  }

  friend bool operator==(const CountedString& a, const CountedString& b) { return a.View() == b.View(); }
  friend bool operator==(const CountedString& a, std::string_view b) { return a.View() == b; }
  friend bool operator==(const CountedString& a, const char* b) { return a.View() == std::string_view(b); }
  friend CountedString operator+(CountedString a, std::string_view b) { return a.Append(b); }

 private:
  std::uint8_t Len = 0;
  char Chars[MaxLength];
};

// String[N] as it lies in a data file: length byte, then N character bytes.
// The bytes behind the length are carried along unchanged; Set never writes
// more than N characters.
template <std::size_t N>
struct PackedString {
  std::uint8_t Len;
  char Chars[N];

  CountedString Get() const {
    std::size_t n = Len > N ? N : Len;
    return CountedString(std::string_view(Chars, n));
  }
  void Set(std::string_view text) {
    std::size_t n = text.size() > N ? N : text.size();
    if (n) std::memcpy(Chars, text.data(), n);
    Len = static_cast<std::uint8_t>(n);
  }
  operator CountedString() const { return Get(); }
  PackedString& operator=(std::string_view text) {
    Set(text);
    return *this;
  }
  PackedString& operator=(const CountedString& text) {
    Set(text.View());
    return *this;
  }
} __attribute__((packed));
