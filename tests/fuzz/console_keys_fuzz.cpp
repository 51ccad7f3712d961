// libFuzzer target: any bytes from the sysop's terminal, in pieces of any
// size and at any pace, through the console's key decoder. Every key must come
// out in the PC key form (0x00 is always followed by its code), nothing may
// stay half-decoded once the input has been quiet, and libtermkey must never
// be handed a sequence it misreads.
//   cmake -DKESTRA_FUZZ=ON -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang ...
//   ./console_keys_fuzz -max_len=4096
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "runtime/host/console_keys.h"

namespace {

void TakeKeys() {
  while (KeyDecoderHasKey()) {
    if (KeyDecoderTakeByte() == 0 && !KeyDecoderHasKey()) std::abort();  // extended key without its code
    if (KeyDecoderHasKey()) KeyDecoderTakeByte();
  }
}

}  // namespace

// Each piece starts with a control byte: its low 6 bits are the piece's
// length, its top 2 bits how much time passes before it arrives.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  KeyDecoderReset(size > 0 && (data[0] & 1) ? "screen" : "xterm-256color");
  std::int64_t now = 0;
  std::size_t at = 0;
  while (at < size) {
    std::uint8_t control = data[at++];
    std::size_t length = control & 0x3F;
    if (length > size - at) length = size - at;
    constexpr int Steps[4] = {0, 10, 49, 60};
    now += Steps[control >> 6];
    std::size_t done = 0;
    for (int tries = 0; done < length; ++tries) {
      if (tries > 1000) std::abort();  // input no longer taken
      done += KeyDecoderPush(reinterpret_cast<const char*>(data + at + done), length - done, now);
      TakeKeys();
    }
    KeyDecoderPoll(now);
    TakeKeys();
    at += length;
  }
  for (int i = 0; i < 100 && KeyDecoderWaitMs(now + 1000) >= 0; ++i) {
    KeyDecoderPoll(now + 1000);
    TakeKeys();
  }
  if (KeyDecoderWaitMs(now + 1000) >= 0) std::abort();  // left half-decoded
  return 0;
}
