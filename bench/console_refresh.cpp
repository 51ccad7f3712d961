// What the sysop's console costs: a refresh with nothing changed, with one
// cell changed and with every cell changed (bytes per frame too), and the key
// decoder's throughput on typical terminal input. The console writes to
// /dev/null, so the figures are the console's own work plus one write.
//   bench_console_refresh
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "runtime/host/console.h"
#include "runtime/host/console_keys.h"
#include "runtime/host/screen.h"
#include "runtime/host/settings.h"

namespace {

using Clock = std::chrono::steady_clock;

double NsPer(Clock::time_point start, long count) {
  return std::chrono::duration<double, std::nano>(Clock::now() - start).count() / static_cast<double>(count);
}

}  // namespace

int main() {
  setenv("KESTRA_CONSOLE", "/dev/null", 1);
  ReloadHostSettings();
  ConsoleInit();
  ScreenReset();
  ConsoleRefresh();

  constexpr long Unchanged = 2000000;
  auto start = Clock::now();
  for (long i = 0; i < Unchanged; ++i) ConsoleRefresh();
  std::printf("refresh, nothing changed:   %8.1f ns\n", NsPer(start, Unchanged));

  constexpr long OneCell = 200000;
  start = Clock::now();
  for (long i = 0; i < OneCell; ++i) {
    ScreenPutCell(static_cast<int>(i % 80), 10, static_cast<std::uint8_t>('a' + i % 26), 0x1E);
    ConsoleRefresh();
  }
  std::printf("refresh, one cell changed:  %8.1f ns\n", NsPer(start, OneCell));

  constexpr long Full = 20000;
  start = Clock::now();
  for (long i = 0; i < Full; ++i) {
    for (int r = 0; r < ScreenRows; ++r)
      for (int c = 0; c < ScreenColumns; ++c)
        ScreenPutCell(c, r, static_cast<std::uint8_t>(0xB0 + (i + c) % 48), static_cast<std::uint8_t>((i + r) & 0x7F));
    ConsoleRefresh();
  }
  std::printf("refresh, every cell changed:%8.1f us\n", NsPer(start, Full) / 1000.0);

  constexpr long Soon = 2000000;
  start = Clock::now();
  for (long i = 0; i < Soon; ++i) {
    ScreenPutCell(0, 0, static_cast<std::uint8_t>(i), 0x07);
    ConsoleRefreshSoon();
  }
  std::printf("refresh-soon during output: %8.1f ns\n", NsPer(start, Soon));

  std::string input;
  for (int i = 0; i < 1000; ++i) input += "hello \x1b[A\x1b[1;5D\x1bOP\x1bh\xc3\xa9\r";
  constexpr int Rounds = 200;
  KeyDecoderReset("xterm-256color");
  long keys = 0;
  start = Clock::now();
  for (int round = 0; round < Rounds; ++round) {
    std::size_t done = 0;
    while (done < input.size()) {
      done += KeyDecoderPush(input.data() + done, input.size() - done, 0);
      while (KeyDecoderHasKey()) {
        KeyDecoderTakeByte();
        ++keys;
      }
    }
  }
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  std::printf("key decoding:               %8.1f MB/s (%ld key bytes)\n",
              static_cast<double>(input.size()) * Rounds / seconds / 1e6, keys);
  return 0;
}
