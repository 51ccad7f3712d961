#!/usr/bin/env bash
# Builds kestra, makes a demo BBS in a scratch directory and starts the door
# in a local session on this terminal (the sysop at the keyboard). Esc in the
# menu returns; Alt+Q quits at once.
#   ./scripts/demo.sh            local session
#   ./scripts/demo.sh --telnet   wait for a caller on telnet 127.0.0.1 2323 (the sysop watches here)
set -euo pipefail
cd "$(dirname "$0")/.."
src=$PWD

packages=(build-essential cmake pkg-config libtelnet-dev libtermkey-dev)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${missing[@]}"
fi

cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESTRA_TESTS=OFF -DKESTRA_BENCH=OFF >/dev/null
cmake --build build -j"$(nproc)" --target kestra kestracfg kestrabbs >/dev/null

bbs=$(mktemp -d "${TMPDIR:-/tmp}/kestra-demo.XXXXXX")
mode=()
if [ "${1:-}" = "--telnet" ]; then
  mode=(--remote)
  export KESTRA_LINE=telnet::2323
  # The caller's terminal type chooses UTF-8 or code page 437.
  export KESTRA_LINE_CHARSET=auto
  echo "Waiting for a caller: telnet 127.0.0.1 2323"
fi
"$src/build/kestrabbs" "$bbs" "${mode[@]}" --door-files "$src/data" >/dev/null
cd "$bbs"
status=0
RA="$bbs" KESTRA_DRIVE_C="$bbs" KESTRA_HOME="$bbs/door" "$src/build/kestra" || status=$?
echo "kestra ended with exit code $status; the demo BBS is in $bbs (log: $bbs/KESTRA.LOG)"
