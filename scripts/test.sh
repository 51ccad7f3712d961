#!/usr/bin/env bash
# Installs what is missing (Debian packages), builds kestra with warnings as
# errors under AddressSanitizer and UndefinedBehaviorSanitizer, and runs every
# test: unit tests, end-to-end tests over sockets, pyte and tmux.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(build-essential cmake pkg-config libgtest-dev libgmock-dev libtelnet-dev libtermkey-dev
          python3 python3-pytest python3-pyte python3-pexpect tmux inetutils-telnet socat
          iproute2 nftables faketime)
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

# The layers before anything is built: no file includes a header of a higher layer.
/usr/bin/python3 tools/check_layers.py

# The programs themselves, as a sysop runs them: build/kestra, build/kestracfg, build/kestrabbs.
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESTRA_TESTS=OFF -DKESTRA_BENCH=OFF >/dev/null
cmake --build build -j"$(nproc)" --target kestra kestracfg kestrabbs

# The tests run against a build of their own, with the sanitizers.
build=${KESTRA_TEST_BUILD:-build-test}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Debug -DKESTRA_WERROR=ON -DKESTRA_SANITIZE=ON >/dev/null
cmake --build "$build" -j"$(nproc)"
export ASAN_OPTIONS=detect_leaks=0:abort_on_error=0
cd "$build"
ctest --output-on-failure -j"$(nproc)" "$@"
