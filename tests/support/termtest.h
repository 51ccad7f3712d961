// Small helpers the terminal-level tests share: a keyboard that never has a
// key, bytes shown readably, and the characters of a screen row.
#pragma once

#include <cstdio>
#include <string>

#include "runtime/host/line.h"
#include "runtime/host/screen.h"
#include "runtime/terminal/codes.h"
#include "runtime/terminal/fossil.h"
#include "runtime/terminal/interp.h"
#include "runtime/terminal/keys.h"
#include "support/startdoor.h"
#include "support/testclock.h"

namespace termtest {

inline bool NoLocalKey() { return false; }
inline std::uint8_t NoLocalRead() { return 0; }
inline const terminal::LocalKeyProcs QuietKeyboard{NoLocalKey, NoLocalRead};

// Control bytes as <XX>, so a failing comparison reads.
inline std::string Printable(const std::string& s) {
  std::string out;
  char hex[8];
  for (unsigned char c : s) {
    if (c >= 0x20 && c < 0x7F && c != '<') {
      out += static_cast<char>(c);
    } else {
      std::snprintf(hex, sizeof hex, "<%02X>", c);
      out += hex;
    }
  }
  return out;
}

// Characters of row `row` (1-based) from `column` on, `count` of them.
inline std::string RowText(int column, int row, int count) {
  std::string s;
  for (int c = column; c < column + count; ++c) s += static_cast<char>(ScreenCharAt(c - 1, row - 1));
  return s;
}

}  // namespace termtest
