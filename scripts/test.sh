#!/usr/bin/env bash
# Installs what is missing (Debian packages), builds kestra with warnings as
# errors under AddressSanitizer and UndefinedBehaviorSanitizer, and runs every
# test: unit tests, end-to-end tests over sockets, pyte and tmux. Where clang
# is installed, every libFuzzer target then runs for a bounded time from the
# committed seeds: KESTRA_FUZZ_SECONDS per target (default 60, all targets at
# once; 0 leaves the fuzz run out).
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(build-essential cmake pkg-config libgtest-dev libgmock-dev libtelnet-dev libtermkey-dev
          python3 python3-pytest python3-pyte python3-pexpect tmux inetutils-telnet socat
          iproute2 nftables faketime clang libclang-rt-dev dpkg-dev lintian xinetd)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${missing[@]}"
fi

# KESTRA_JOBS caps the parallel build and test jobs (default: one per processor).
jobs=${KESTRA_JOBS:-$(nproc)}

# The layers before anything is built: no file includes a header of a higher layer.
/usr/bin/python3 tools/check_layers.py

# The programs themselves, as a sysop runs them: build/kestra, build/kestracfg, build/kestrabbs.
# (Presets in CMakePresets.json: programs, tests, fuzz, bench.)
cmake --preset programs >/dev/null
cmake --build --preset programs -j"$jobs"

# The tests run against a build of their own, with the sanitizers.
build=${KESTRA_TEST_BUILD:-build-test}
cmake --preset tests -B "$build" >/dev/null
cmake --build "$build" -j"$jobs"
(
  export ASAN_OPTIONS=detect_leaks=0:abort_on_error=0
  cd "$build"
  status=0
  ctest --output-on-failure -j"$jobs" "$@" || status=$?
  # How many tests were skipped and why, from every test's output in the log:
  # pytest's short summary ("SKIPPED [N] file:line: reason") and GoogleTest's
  # "file:line: Skipped" with the reason on the lines up to "[  SKIPPED ] name".
  if [ -f Testing/Temporary/LastTest.log ]; then
    awk '
      /^SKIPPED \[[0-9]+\] / { n = substr($2, 2) + 0; count += n; sub(/^SKIPPED \[[0-9]+\] /, ""); lines = lines "  " $0 "\n"; next }
      /: Skipped$/ { why = ""; taking = 1; next }
      /^\[  SKIPPED \] .* \([0-9]+ ms\)$/ {
        name = $0; sub(/^\[  SKIPPED \] /, "", name); sub(/ \([0-9]+ ms\)$/, "", name)
        count++; lines = lines "  " name ": " why "\n"; taking = 0; next }
      taking && /^\[/ { taking = 0 }
      taking { why = why (why == "" ? "" : " ") $0 }
      END { if (count) printf "Skipped: %d tests\n%s", count, lines; else print "Skipped: none" }
    ' Testing/Temporary/LastTest.log
  fi
  exit "$status"
)

# The fuzz run (scripts/fuzz.sh, which also makes the long runs): a clang
# build of its own, leak checking on, each target from its seeds
# (tests/fuzz/corpus) with its dictionary; what a target finds is kept in the
# build's artifacts/ and its log shown.
fuzz_seconds=${KESTRA_FUZZ_SECONDS:-60}
if [ "$fuzz_seconds" -gt 0 ] && command -v clang++ >/dev/null && ! scripts/fuzz.sh --probe; then
  echo "Fuzz run left out: clang++ cannot link a libFuzzer target here (libclang-rt missing?)."
  fuzz_seconds=0
fi
if [ "$fuzz_seconds" -gt 0 ] && command -v clang >/dev/null && command -v clang++ >/dev/null; then
  KESTRA_JOBS=$jobs scripts/fuzz.sh "$fuzz_seconds"
fi
