#!/usr/bin/env bash
# Builds the Debian package kestra_VERSION_ARCH.deb: the programs as sysops
# run them (the `programs` preset, with Debian's hardening flags, stripped),
# packed by CPack with the dependencies dpkg-shlibdeps reads from the
# libraries they link, and checked by lintian where it is installed.
#
#   scripts/package.sh [BUILD_DIR]     (default build-deb/)
#
# The package is left in BUILD_DIR and its path is the last line printed.
# Install it with `sudo apt install ./kestra_VERSION_ARCH.deb`.
set -euo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath -m "${1:-$src/build-deb}")

for tool in cmake cpack dpkg-deb dpkg-shlibdeps dpkg-buildflags gzip; do
  if ! command -v "$tool" >/dev/null; then
    echo "package.sh: $tool is not installed (Debian packages cmake, dpkg-dev)" >&2
    exit 1
  fi
done

# Debian's build flags with every hardening feature (stack protector,
# fortified functions, read-only relocations, immediate binding).
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
cppflags=$(dpkg-buildflags --get CPPFLAGS)
cxxflags=$(dpkg-buildflags --get CXXFLAGS)
cflags=$(dpkg-buildflags --get CFLAGS)
ldflags=$(dpkg-buildflags --get LDFLAGS)

cd "$src"
cmake --preset programs -B "$build" -DCMAKE_CXX_FLAGS="$cppflags $cxxflags" -DCMAKE_C_FLAGS="$cppflags $cflags" \
  -DCMAKE_EXE_LINKER_FLAGS="$ldflags" >/dev/null
cmake --build "$build" -j"${KESTRA_JOBS:-$(nproc)}" --target kestra kestracfg kestrabbs

log="$build/cpack.log"
if ! (cd "$build" && cpack -G DEB) >"$log" 2>&1; then
  cat "$log" >&2
  echo "package.sh: cpack failed (log: $log)" >&2
  exit 1
fi
deb=$(sed -n 's/^CPack: - package: \(.*\.deb\) generated\.$/\1/p' "$log" | tail -n 1)
if [ -z "$deb" ] || [ ! -f "$deb" ]; then
  cat "$log" >&2
  echo "package.sh: cpack named no package (log: $log)" >&2
  exit 1
fi

if command -v lintian >/dev/null; then
  # Errors fail the build; warnings are shown.
  if ! lintian --fail-on error "$deb" 2> >(grep -v '^running with root privileges' >&2); then
    echo "package.sh: lintian found errors in $deb" >&2
    exit 1
  fi
else
  echo "package.sh: lintian is not installed (Debian package lintian): the package is not checked" >&2
fi
echo "$deb"
