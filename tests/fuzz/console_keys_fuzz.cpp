// libFuzzer target: any bytes from the sysop's terminal, in pieces of any
// size and at any pace, through the console's key decoder. Every key must come
// out in the PC key form (0x00 is always followed by its code), nothing may
// stay half-decoded once the input has been quiet, a key typed after that must
// decode as on a fresh start, and the same input read one byte at a time (at
// the same times) must give the same keys: libtermkey must never be handed a
// sequence it misreads.
//   cmake -DKESTRA_FUZZ=ON -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang ...
//   ./console_keys_fuzz -max_len=4096
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "runtime/host/console_keys.h"

namespace {

void TakeKeys(std::string& keys) {
  while (KeyDecoderHasKey()) {
    std::uint8_t b = KeyDecoderTakeByte();
    keys.push_back(static_cast<char>(b));
    if (b == 0 && !KeyDecoderHasKey()) std::abort();  // extended key without its code
    if (b == 0) keys.push_back(static_cast<char>(KeyDecoderTakeByte()));
  }
}

void Push(const std::uint8_t* bytes, std::size_t length, std::int64_t now, std::string& keys) {
  std::size_t done = 0;
  for (int tries = 0; done < length; ++tries) {
    if (tries > 1000) std::abort();  // input no longer taken
    done += KeyDecoderPush(reinterpret_cast<const char*>(bytes + done), length - done, now);
    TakeKeys(keys);
  }
}

// Each piece starts with a control byte: its low 6 bits are the piece's
// length, its top 2 bits how much time passes before it arrives.
std::string Run(const std::uint8_t* data, std::size_t size, bool bytewise) {
  KeyDecoderReset(size > 0 && (data[0] & 1) ? "screen" : "xterm-256color");
  std::string keys;
  std::int64_t now = 0;
  std::size_t at = 0;
  while (at < size) {
    std::uint8_t control = data[at++];
    std::size_t length = control & 0x3F;
    if (length > size - at) length = size - at;
    constexpr int Steps[4] = {0, 10, 49, 60};
    now += Steps[control >> 6];
    if (bytewise) {
      for (std::size_t i = 0; i < length; ++i) Push(data + at + i, 1, now, keys);
    } else {
      Push(data + at, length, now, keys);
    }
    KeyDecoderPoll(now);
    TakeKeys(keys);
    at += length;
  }
  for (int i = 0; i < 100 && KeyDecoderWaitMs(now + 1000) >= 0; ++i) {
    KeyDecoderPoll(now + 1000);
    TakeKeys(keys);
  }
  if (KeyDecoderWaitMs(now + 1000) >= 0) std::abort();  // left half-decoded
  // Whatever came before, Down typed after a pause is Down.
  std::string after;
  Push(reinterpret_cast<const std::uint8_t*>("\x1b[B"), 3, now + 2000, after);
  if (after != std::string("\0P", 2)) std::abort();
  return keys;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string whole = Run(data, size, false);
  if (Run(data, size, true) != whole) std::abort();  // keys depend on how the reads were cut
  return 0;
}
