#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Cross-builds the library and its unit tests for arm64 and armhf with Debian's
# cross compilers and for i386 with the i686 cross compiler, against yyjson's
# packages for those architectures from the next Debian release (unpacked into
# a sysroot, never installed), with GoogleTest built from /usr/src/googletest
# for each target; runs the unit tests under qemu-user (ARM) or natively (i386).
# Usage: scripts/ci-cross.sh [ARCH...]   (ARCH: arm64 armhf i386; default all)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=${CROSS_BUILD:-$root/build-cross}
jobs=${JOBS:-6}
archs=("$@")
[ ${#archs[@]} -gt 0 ] || archs=(arm64 armhf i386)

triple_of() {
  case $1 in
    arm64) echo aarch64-linux-gnu ;;
    armhf) echo arm-linux-gnueabihf ;;
    i386) echo i686-linux-gnu ;;
    *) echo "ci-cross: unknown architecture $1" >&2; return 1 ;;
  esac
}

. "$root/scripts/private-apt.sh"
private_apt "$root/build-apt" "deb deb-src" "amd64 arm64 armhf i386"

mkdir -p "$out/debs"
summary=()
status=0
for arch in "${archs[@]}"; do
  start=$(date +%s)
  triple=$(triple_of "$arch")
  tc=$root/cmake/toolchains/$triple.cmake
  dir=$out/$arch
  sysroot=$dir/sysroot
  mkdir -p "$sysroot"

  # yyjson for the target, unpacked from its packages.
  if [ ! -f "$sysroot/.yyjson" ]; then
    (cd "$out/debs" && apt-get "${PRIVATE_APT_OPTS[@]}" download -q "libyyjson0:$arch" \
      "libyyjson-dev:$arch" >/dev/null)
    for deb in "$out"/debs/libyyjson0_*_"$arch".deb "$out"/debs/libyyjson-dev_*_"$arch".deb; do
      dpkg-deb -x "$deb" "$sysroot"
    done
    touch "$sysroot/.yyjson"
  fi

  # GoogleTest for the target, from the sources Debian ships.
  if [ ! -f "$sysroot/.gtest" ]; then
    cmake -S /usr/src/googletest -B "$dir/gtest" -DCMAKE_TOOLCHAIN_FILE="$tc" \
      -DORLAC_SYSROOT="$sysroot" -DCMAKE_BUILD_TYPE=Release -DBUILD_GMOCK=OFF \
      -DCMAKE_INSTALL_PREFIX="$sysroot/usr" >"$dir/gtest.log" 2>&1
    cmake --build "$dir/gtest" -j "$jobs" >>"$dir/gtest.log" 2>&1
    cmake --install "$dir/gtest" >>"$dir/gtest.log" 2>&1
    touch "$sysroot/.gtest"
  fi

  cmake -S "$root" -B "$dir/build" -DCMAKE_TOOLCHAIN_FILE="$tc" -DORLAC_SYSROOT="$sysroot" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORLAC_WERROR=ON -DORLAC_BENCH=OFF -DORLAC_TOOLS=OFF \
    >"$dir/configure.log" 2>&1 || { cat "$dir/configure.log" >&2; exit 1; }
  if ! cmake --build "$dir/build" -j "$jobs" >"$dir/build.log" 2>&1; then
    grep -E "error|warning" "$dir/build.log" | head -40 >&2
    summary+=("$arch: build FAILED")
    status=1
    continue
  fi
  readelf -h "$dir/build/libtarnel-lumadeck-orla-http-file-client.so" |
    sed -n 's/^ *\(Class\|Machine\): *\(.*\)/\2/p' | tr '\n' ' ' | sed "s/^/  $arch library: /;s/ *$/\n/"
  log=$dir/ctest.log
  # Under qemu-user the load/unload test cannot measure the library's memory.
  emulated=; [ "$arch" = i386 ] || emulated=1
  (cd "$dir/build" && ORLAC_EMULATED=$emulated ctest --output-on-failure -j "$jobs" --timeout 900) \
    >"$log" 2>&1 || status=1
  line=$(grep -E "tests passed" "$log" | tail -1)
  total=$(sed -n 's/.* out of \([0-9]*\)$/\1/p' <<<"$line")
  failed=$(sed -n 's/.*, \([0-9]*\) tests\{0,1\} failed out of.*/\1/p' <<<"$line")
  [ -n "$total" ] || { cat "$log" >&2; summary+=("$arch: ctest FAILED"); status=1; continue; }
  passed=$((total - failed))
  if [ "$failed" -ne 0 ]; then sed -n '/The following tests FAILED/,$p' "$log" >&2; fi
  summary+=("$arch: $passed/$total passed ($(($(date +%s) - start)) s)")
done
printf 'cross: %s\n' "${summary[@]}"
exit $status
