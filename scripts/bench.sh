#!/usr/bin/env bash
# Builds an optimised tree and runs every benchmark; they print their figures.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DKESTRA_TESTS=OFF >/dev/null
cmake --build build-bench -j"$(nproc)" >/dev/null
for b in build-bench/bench_*; do
  echo "== $(basename "$b")"
  "$b" "$PWD/build-bench" || echo "(failed: $?)"
done
