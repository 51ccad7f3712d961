#!/usr/bin/env bash
# Builds an optimised tree and runs every benchmark; they print their figures.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset bench >/dev/null
cmake --build --preset bench -j"${KESTRA_JOBS:-$(nproc)}" >/dev/null
for b in build-bench/bench_*; do
  echo "== $(basename "$b")"
  "$b" "$PWD/build-bench" || echo "(failed: $?)"
done
