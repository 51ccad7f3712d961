// libFuzzer target: any bytes from the caller's line, in pieces, through
// PollKeys/GetKey on the in-memory line with the test clock. The keys that
// come out must be exactly what the decoding rules make of each piece (a
// piece is all the line holds while it is decoded), every 0x00 is followed by
// its code, a poll waits only a bounded time, and a full buffer stays under
// the counted-string limit.
//   ./remote_keys_fuzz -max_len=4096
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "door/runtime_start.h"
#include "fuzzsupport.h"
#include "runtime/host/line.h"
#include "runtime/host/screen.h"
#include "runtime/host/settings.h"
#include "runtime/session/exitinfo.h"
#include "runtime/supervision/watch.h"
#include "runtime/terminal/fossil.h"
#include "runtime/terminal/keys.h"
#include "runtime/terminal/termstate.h"
#include "support/testclock.h"

namespace {

int CursorCode(std::uint8_t b) {
  switch (b) {
    case 'A': return 0x48;
    case 'B': return 0x50;
    case 'C': return 0x4D;
    case 'D': return 0x4B;
    case 'H': return 0x47;
    case 'K': return 0x4F;
    default: return -1;
  }
}

int ControlCode(std::uint8_t b) {
  switch (b) {
    case 0x01: return 0x73;
    case 0x03: return 0x51;
    case 0x06: return 0x74;
    case 0x07: return 0x53;
    case 0x12: return 0x49;
    case 0x16: return 0x52;
    case 0x7F: return 0x53;
    default: return -1;
  }
}

// What the decoding rules make of bytes that are all there at once.
std::string Model(std::string_view in) {
  std::string out;
  std::size_t i = 0;
  auto nul = [&](std::size_t at) {  // a 0x00 at `at`: returns bytes used
    if (at + 1 < in.size()) {
      out += '\0';
      out += in[at + 1];
      return std::size_t{2};
    }
    return std::size_t{1};
  };
  auto unmatched = [&](std::size_t at) {
    if (in[at] == 0) return nul(at);
    out += in[at];
    return std::size_t{1};
  };
  while (i < in.size()) {
    std::uint8_t b = static_cast<std::uint8_t>(in[i]);
    if (b == 0) {
      i += nul(i);
    } else if (b == 0x1B) {
      if (i + 1 >= in.size()) {
        out += '\x1b';
        i += 1;
      } else if (in[i + 1] != '[') {
        out += '\x1b';
        i += 1 + unmatched(i + 1);
      } else if (i + 2 >= in.size()) {
        out += "\x1b[";
        i += 2;
      } else {
        int code = CursorCode(static_cast<std::uint8_t>(in[i + 2]));
        if (code >= 0) {
          out += '\0';
          out += static_cast<char>(code);
          i += 3;
        } else {
          out += "\x1b[";
          i += 2 + unmatched(i + 2);
        }
      }
    } else {
      int code = ControlCode(b);
      if (code >= 0) {
        out += '\0';
        out += static_cast<char>(code);
      } else {
        out += static_cast<char>(b);
      }
      ++i;
    }
  }
  return out;
}

void SetUpOnce() {
  static bool done = false;
  if (done) return;
  done = true;
  door::InstallRuntimeSlots();
  setenv("KESTRA_CONSOLE", "none", 1);
  ReloadHostSettings();
  testclock::Install();
}

// Takes every waiting key; checks the pair form as it goes.
void TakeAll(std::string& got) {
  while (terminal::PollKeys()) {
    std::uint8_t key = terminal::GetKey();
    got += static_cast<char>(key);
    if (key == 0) {
      if (!terminal::PollKeys()) std::abort();  // a lead without its code
      got += static_cast<char>(terminal::GetKey());
    }
  }
}

}  // namespace

// Each piece starts with a control byte: its low 7 bits are the piece's
// length; the top bit lets the keys pile up (polls without taking) first.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  SetUpOnce();
  fuzz::ResetRuntimeForInput();
  terminal::SetCommPort(0);
  terminal::SetDoorActive(true);
  supervision::FreezeTime(true);
  records::ExitInfo.TimeRemaining = 60000;
  std::string got, want;
  std::size_t at = 0;
  bool ended = !fuzz::Guarded([&] {
    while (at < size) {
      std::uint8_t control = data[at++];
      std::size_t length = control & 0x7F;
      if (length > size - at) length = size - at;
      std::string_view piece(reinterpret_cast<const char*>(data + at), length);
      at += length;
      want += Model(piece);
      LineFeedReceived(piece);
      if (control & 0x80) {
        // Polls only: the buffer fills up to its limit, the rest stays on the line.
        for (int i = 0; i < 600; ++i) {
          std::uint32_t before = testclock::Ticks;
          terminal::PollKeys();
          if (terminal::RemoteKeys.Length() > 254) std::abort();
          if (testclock::Ticks - before > 40) std::abort();  // a poll waited too long
        }
      }
      for (int rounds = 0;
           (terminal::FossilStatus() & terminal::FossilInputWaiting) != 0 || !terminal::RemoteKeys.Empty(); ++rounds) {
        if (rounds > 100000) std::abort();  // input no longer taken
        std::uint32_t before = testclock::Ticks;
        TakeAll(got);
        if (testclock::Ticks - before > 60) std::abort();
      }
    }
  });
  if (ended) std::abort();  // nothing here may end the program
  if (got != want) std::abort();
  return 0;
}
