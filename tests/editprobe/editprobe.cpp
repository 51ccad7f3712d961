// editprobe: runs the line editor through the real door output device for
// one kind of caller and records, after every key, what the caller was sent
// since the screen was blank and the local cells, so a test can render the
// bytes with a real terminal emulator and compare.
//
//   editprobe ansi|avatar|plain COLUMN START FLAGS KEYS OUT
//
// The field (18 places, fill ".") starts at COLUMN of row 5. START is the
// start text in hex; FLAGS is two digits, insert mode and clear-first; KEYS
// are the keys in hex, one key (a byte, or 00 and a scan code) per comma.
// For each number of keys from none to all, the editor runs afresh with that
// many keys and Enter, and OUT gets a record: the count of bytes sent (four
// bytes, little-endian), the bytes, the 4000 bytes of screen memory, then the
// cursor column and row.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "door/runtime_start.h"
#include "runtime/host/line.h"
#include "runtime/host/screen.h"
#include "runtime/host/settings.h"
#include "runtime/session/exitinfo.h"
#include "runtime/supervision/watch.h"
#include "runtime/terminal/codes.h"
#include "runtime/terminal/editline.h"
#include "runtime/terminal/fossil.h"
#include "runtime/terminal/interp.h"
#include "runtime/terminal/keys.h"
#include "runtime/terminal/output.h"
#include "runtime/terminal/termstate.h"

namespace {

bool NoKey() { return false; }
std::uint8_t NoRead() { return 0; }
const terminal::LocalKeyProcs NoKeyboard{NoKey, NoRead};

bool FromHex(const std::string& hex, std::string& out) {
  if (hex.size() % 2 != 0) return false;
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    char* end = nullptr;
    std::string pair = hex.substr(i, 2);
    long v = std::strtol(pair.c_str(), &end, 16);
    if (end != pair.c_str() + 2) return false;
    out += static_cast<char>(v);
  }
  return true;
}

bool ParseKeys(const char* list, std::vector<std::string>& keys) {
  std::string all(list);
  std::size_t from = 0;
  while (from < all.size()) {
    std::size_t comma = all.find(',', from);
    if (comma == std::string::npos) comma = all.size();
    std::string key;
    if (!FromHex(all.substr(from, comma - from), key) || key.empty()) return false;
    keys.push_back(key);
    from = comma + 1;
  }
  return true;
}

void Append32(std::string& out, std::size_t n) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>((n >> (8 * i)) & 0xFF);
}

// One run from a blank screen: the caller's cursor is brought to the field,
// in the field's colours where the caller can show them, then the editor.
void EditOnce(bool plain, int column, const std::string& start, bool insert, bool clearFirst, const std::string& keys,
              std::string& out) {
  terminal::ResetKeys();
  ScreenReset();
  terminal::ResetInterpreter();
  terminal::ResetCodeFilter();
  ScreenSetWindow(1, 1, 80, 25);
  ScreenSetAttr(7);
  terminal::SetRemoteAttr(7);
  LineTakeSent();
  if (!plain) {
    terminal::SetForeground(14);
    terminal::SetBackground(1);
  }
  terminal::MoveCursor(static_cast<std::uint8_t>(column), 5);
  terminal::SetEditInsertMode(insert);
  terminal::SetEditClearFirst(clearFirst);
  terminal::QueueKeys(keys + "\r", true);
  CountedString text(start);
  terminal::EditLine(text, 18, terminal::CharRange(32, 126), terminal::CharsOf({13}), '.');
  std::string sent = LineTakeSent();
  Append32(out, sent.size());
  out += sent;
  out.append(reinterpret_cast<const char*>(ScreenCells()), ScreenBytes);
  out += static_cast<char>(ScreenWhereX());
  out += static_cast<char>(ScreenWhereY());
}

}  // namespace

int main(int argc, char** argv) {
  std::string start;
  std::vector<std::string> keys;
  bool ok = argc == 7 && std::strlen(argv[4]) == 2 && FromHex(argv[3], start) && ParseKeys(argv[5], keys);
  std::string mode = ok ? argv[1] : "";
  int column = ok ? std::atoi(argv[2]) : 0;
  if (!ok || (mode != "ansi" && mode != "avatar" && mode != "plain") || column < 1 || column > 80) {
    std::fprintf(stderr, "usage: editprobe ansi|avatar|plain COLUMN START FLAGS KEYS OUT\n");
    return 2;
  }
  setenv("KESTRA_CONSOLE", "none", 1);
  door::InstallRuntimeSlots();
  ReloadHostSettings();
  terminal::InstallLocalKeySource(&NoKeyboard);
  LineOpenTestDouble();
  terminal::SetCommPort(0);

  // The caller's terminal kind; the status line hidden, so the whole screen
  // is the caller's.
  terminal::SetDoorActive(true);
  terminal::SetLocalLogin(false);
  terminal::SetLocalOnly(false);
  terminal::SetTerminalModes(mode == "ansi", mode == "avatar");
  supervision::FreezeTime(true);
  records::ExitInfo.TimeRemaining = 1000;
  records::ExitInfo.StatusLinePage = 10;
  terminal::InstallDoorOutput();

  std::string out;
  std::string typed;
  for (std::size_t k = 0; k <= keys.size(); ++k) {
    if (k > 0) typed += keys[k - 1];
    EditOnce(mode == "plain", column, start, argv[4][0] == '1', argv[4][1] == '1', typed, out);
  }
  terminal::RestoreConsoleStreams();

  std::FILE* f = std::fopen(argv[6], "wb");
  if (f == nullptr) return 1;
  bool written = std::fwrite(out.data(), 1, out.size(), f) == out.size();
  return std::fclose(f) == 0 && written ? 0 : 1;
}
