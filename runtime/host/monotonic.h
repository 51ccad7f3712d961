// The monotonic clock in milliseconds, for timeouts and the host's looks at
// its kernels: never set back with the system time.
#pragma once

#include <time.h>

#include <cstdint>

inline std::int64_t MonotonicMs() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<std::int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

// The same from the coarse clock: cheaper to read, in steps of a few milliseconds.
inline std::int64_t CoarseMonotonicMs() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC_COARSE, &t);
  return static_cast<std::int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}
