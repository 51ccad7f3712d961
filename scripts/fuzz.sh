#!/usr/bin/env bash
# Runs every libFuzzer target at once for SECONDS each (default 1800: the long
# runs made outside CI; scripts/test.sh runs the same for KESTRA_FUZZ_SECONDS).
# Builds the fuzz preset with clang into KESTRA_FUZZ_BUILD (default build-fuzz),
# then runs each target from its committed seeds (tests/fuzz/corpus) with its
# dictionary and input length, leak checking on. New inputs go to the build's
# corpus/, what a target finds to its artifacts/, each target's log to
# TARGET.log, shown when the target found something. Exits 1 when anything was
# found, 2 when the run cannot be made.
#   scripts/fuzz.sh [SECONDS]
#   scripts/fuzz.sh --probe    (exit 0 when clang++ links a libFuzzer target here)
set -euo pipefail
cd "$(dirname "$0")/.."

# Whether clang++ can link a libFuzzer target with AddressSanitizer here.
probe() {
  command -v clang++ >/dev/null || return 1
  local dir status=0
  dir=$(mktemp -d)
  printf 'extern "C" int LLVMFuzzerTestOneInput(const char*, unsigned long) { return 0; }\n' |
    clang++ -x c++ -fsanitize=fuzzer,address - -o "$dir/probe" >/dev/null 2>&1 || status=1
  rm -rf "$dir"
  return "$status"
}

if [ "${1:-}" = "--probe" ]; then
  probe
  exit
fi
seconds=${1:-1800}
if ! [[ "$seconds" =~ ^[0-9]+$ ]] || [ "$seconds" -eq 0 ]; then
  echo "usage: scripts/fuzz.sh [SECONDS]   (a whole number of seconds per target, above 0)" >&2
  exit 2
fi
if ! command -v clang >/dev/null || ! command -v clang++ >/dev/null; then
  echo "fuzz.sh: clang and clang++ are needed (Debian: apt-get install clang)" >&2
  exit 2
fi
if ! probe; then
  echo "fuzz.sh: clang++ cannot link a libFuzzer target here (libclang-rt missing?)" >&2
  exit 2
fi

# The longest input each target is given; every target in tests/fuzz has a row.
declare -A max_len=([codes_fuzz]=8192 [console_keys_fuzz]=4096 [display_fuzz]=8192 [loaders_fuzz]=16384
                    [output_fuzz]=4096 [remote_keys_fuzz]=4096 [telnet_line_fuzz]=4096)
targets=()
for source in tests/fuzz/*_fuzz.cpp; do
  t=$(basename "$source" .cpp)
  if [ -z "${max_len[$t]:-}" ]; then
    echo "fuzz.sh: $t has no input length in scripts/fuzz.sh" >&2
    exit 2
  fi
  targets+=("$t")
done

jobs=${KESTRA_JOBS:-$(nproc)}
# Absolute paths: the targets change their working directory.
fuzz_build=$(realpath -m "${KESTRA_FUZZ_BUILD:-build-fuzz}")
seeds=$PWD/tests/fuzz
# A build that fails is a run that cannot be made, not a finding.
cmake --preset fuzz -B "$fuzz_build" >/dev/null || exit 2
cmake --build "$fuzz_build" -j"$jobs" --target "${targets[@]}" || exit 2
mkdir -p "$fuzz_build/artifacts"

pids=()
for t in "${targets[@]}"; do
  mkdir -p "$fuzz_build/corpus/$t"
  # New inputs go to the build's corpus; the committed seeds are only read.
  # The outer timeout only catches a target that hangs outside its inputs.
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 timeout $((seconds + 300)) "$fuzz_build/$t" \
    -max_total_time="$seconds" -timeout=30 -max_len="${max_len[$t]}" -print_final_stats=1 \
    -dict="$seeds/dict/$t.dict" -artifact_prefix="$fuzz_build/artifacts/$t-" \
    "$fuzz_build/corpus/$t" "$seeds/corpus/$t" >"$fuzz_build/$t.log" 2>&1 &
  pids+=($!)
done
# An interrupted run stops its targets too.
trap 'kill "${pids[@]}" 2>/dev/null; exit 130' INT TERM

failed=()
for i in "${!targets[@]}"; do
  if ! wait "${pids[$i]}"; then
    failed+=("${targets[$i]}")
    echo "---- ${targets[$i]} ($fuzz_build/${targets[$i]}.log):"
    tail -n 80 "$fuzz_build/${targets[$i]}.log"
  fi
done
trap - INT TERM
if [ ${#failed[@]} -gt 0 ]; then
  echo "Fuzz targets that found a fault: ${failed[*]} (inputs in $fuzz_build/artifacts/)"
  exit 1
fi
echo "Fuzz run: ${#targets[@]} targets, ${seconds} s each, nothing found."
