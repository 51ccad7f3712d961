#!/usr/bin/env bash
# Builds kestra, makes a demo BBS in a scratch directory and starts the door
# in a local session on this terminal (the sysop at the keyboard). Esc in the
# menu returns; Alt+Q quits at once. The demo BBS is removed at the end.
#   ./scripts/demo.sh            local session
#   ./scripts/demo.sh --telnet   wait for a caller on telnet 127.0.0.1 2323 (the sysop watches here)
#   ./scripts/demo.sh --telnet --port N   the same on port N
#   ./scripts/demo.sh --keep     keep the demo BBS (its files and its log) afterwards
set -euo pipefail
cd "$(dirname "$0")/.."
src=$PWD

usage() { echo "usage: $0 [--telnet [--port N]] [--keep]" >&2; exit 2; }
telnet=0
keep=0
port=2323
while [ $# -gt 0 ]; do
  case $1 in
    --telnet) telnet=1 ;;
    --keep) keep=1 ;;
    --port)
      [ $# -ge 2 ] || usage
      port=$2
      shift
      ;;
    --port=*) port=${1#--port=} ;;
    *) usage ;;
  esac
  shift
done
# Decimal digits from 1 to 65535, as the door takes a port.
if ! [[ $port =~ ^[0-9]{1,5}$ ]] || [ $((10#$port)) -lt 1 ] || [ $((10#$port)) -gt 65535 ]; then
  echo "$0: --port $port is not a port number from 1 to 65535" >&2
  exit 2
fi

packages=(build-essential cmake pkg-config libtelnet-dev libtermkey-dev)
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

# The build's own output is kept aside and shown only when it fails; a
# terminal sees its progress on one line meanwhile.
progress() {
  local line step=""
  while IFS= read -r line; do
    case $line in
      "["*"]"*) step=${line%%]*}; step=${step#[}; step=${step// /} ;;
      *) continue ;;
    esac
    [ -t 1 ] && printf '\rBuilding kestra in build/ ... %s ' "$step"
  done
  if [ -t 1 ]; then printf '\rBuilding kestra in build/ ... done \n'; else echo "Built."; fi
}
[ -t 1 ] || echo "Building kestra in build/ ..."
buildlog=$(mktemp "${TMPDIR:-/tmp}/kestra-build.XXXXXX")
trap 'rm -f "$buildlog"' EXIT
if ! { cmake --preset programs && cmake --build --preset programs -j"${KESTRA_JOBS:-$(nproc)}"; } 2>&1 | tee "$buildlog" | progress; then
  echo "The build failed:" >&2
  cat "$buildlog" >&2
  exit 1
fi
rm -f "$buildlog"
trap - EXIT

bbs=$(mktemp -d "${TMPDIR:-/tmp}/kestra-demo.XXXXXX")
if [ "$keep" = 0 ]; then trap 'rm -rf "$bbs"' EXIT; fi
echo "Demo BBS: $bbs"
mode=()
if [ "$telnet" = 1 ]; then
  mode=(--remote)
  export KESTRA_LINE=telnet::$port
  # The caller's terminal type chooses UTF-8 or code page 437.
  export KESTRA_LINE_CHARSET=auto
  echo "Waiting for a caller: telnet 127.0.0.1 $port"
fi
"$src/build/kestrabbs" "$bbs" "${mode[@]}" --door-files "$src/data" >/dev/null
cd "$bbs"
status=0
RA="$bbs" KESTRA_DRIVE_C="$bbs" KESTRA_HOME="$bbs/door" "$src/build/kestra" || status=$?
cd "$src"
echo "kestra ended with exit code $status."
log="$bbs/KESTRA.LOG"
if [ "$keep" = 1 ]; then
  if [ -e "$log" ]; then echo "The demo BBS stays in $bbs (log: $log)."
  else echo "The demo BBS stays in $bbs."; fi
else
  if [ -s "$log" ]; then
    echo "Its log:"
    if command -v iconv >/dev/null; then iconv -f CP437 -t UTF-8 "$log"; else cat "$log"; fi | sed 's/^/  /'
  fi
  echo "The demo BBS is removed (./scripts/demo.sh --keep keeps it)."
fi
