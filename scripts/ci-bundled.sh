#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The Android-ready build: yyjson compiled from its Debian source package
# (fetched through the private apt configuration, a deb-src line) into the
# library, which then needs nothing but libc. Builds with warnings as errors
# and runs the unit tests against that library.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=${BUNDLED_BUILD:-$root/build-bundled}
jobs=${JOBS:-6}
start=$(date +%s)

. "$root/scripts/private-apt.sh"
private_apt "$root/build-apt" "deb deb-src" "amd64 arm64 armhf i386"

src=$out/yyjson-src
if [ ! -f "$src/src/yyjson.c" ]; then
  rm -rf "$out/source" "$src"
  mkdir -p "$out/source"
  # The upstream tarball is all the build needs; the Debian changes, when the
  # archive has them, are applied by dpkg-source.
  (cd "$out/source" && apt-get "${PRIVATE_APT_OPTS[@]}" source --download-only -q yyjson \
    >"$out/source.log" 2>&1) || true
  dsc=$(ls "$out"/source/yyjson_*.dsc 2>/dev/null | head -1 || true)
  if [ -n "$dsc" ] && (cd "$out/source" && dpkg-source -x "$dsc" "$src" >/dev/null 2>&1); then
    :
  else
    orig=$(ls "$out"/source/yyjson_*.orig.tar.* 2>/dev/null | head -1 || true)
    [ -n "$orig" ] || { cat "$out/source.log" >&2; echo "bundled: no yyjson source" >&2; exit 1; }
    mkdir -p "$src"
    tar -xf "$orig" -C "$src" --strip-components=1
  fi
fi
[ -f "$src/src/yyjson.c" ] || { echo "bundled: $src has no src/yyjson.c" >&2; exit 1; }

cmake -S "$root" -B "$out/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORLAC_WERROR=ON \
  -DORLAC_BENCH=OFF -DORLAC_BUNDLED_YYJSON=ON -DORLAC_YYJSON_SOURCE_DIR="$src" \
  >"$out/configure.log" 2>&1 || { cat "$out/configure.log" >&2; exit 1; }
cmake --build "$out/build" -j "$jobs" >"$out/build.log" 2>&1 ||
  { grep -E "error|warning" "$out/build.log" | head -40 >&2; exit 1; }

so=$out/build/libtarnel-lumadeck-orla-http-file-client.so
needed=$(readelf -dW "$so" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | tr '\n' ' ')
echo "bundled: NEEDED ${needed}"
status=0
for lib in $needed; do
  case $lib in libc.so.*) ;; *) echo "bundled: unexpected dependency $lib" >&2; status=1 ;; esac
done
(cd "$out/build" && ctest --output-on-failure -j "$jobs") >"$out/ctest.log" 2>&1 || status=1
grep -E "tests passed" "$out/ctest.log" || cat "$out/ctest.log" >&2
[ $status -eq 0 ] || sed -n '/The following tests FAILED/,$p' "$out/ctest.log" >&2
echo "bundled: $([ $status -eq 0 ] && echo passed || echo FAILED) ($(($(date +%s) - start)) s)"
exit $status
