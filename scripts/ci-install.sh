#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs a release build into a temporary prefix, lists what went where, and
# builds a small C consumer against it three ways: pkg-config, the CMake
# package (find_package), and dlopen by file name. The installed `orla` must
# find the installed library by itself.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${INSTALL_BUILD:-$root/build-install}
jobs=${JOBS:-6}
start=$(date +%s)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
cc=${CC:-cc}

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DORLAC_WERROR=ON -DORLAC_TESTS=OFF \
  -DORLAC_BENCH=OFF -DCMAKE_INSTALL_PREFIX=/usr/local >"$work/configure.log" 2>&1 ||
  { cat "$work/configure.log" >&2; exit 1; }
cmake --build "$build" -j "$jobs" >"$work/build.log" 2>&1 || { tail -40 "$work/build.log" >&2; exit 1; }
cmake --install "$build" --prefix "$prefix" >"$work/install.log"
echo "install: files under the prefix:"
(cd "$prefix" && find . \( -type f -o -type l \) | sort | sed 's|^\./|  |')

libdir=$(cd "$prefix" && ls -d lib*/ | head -1)
libdir=$prefix/${libdir%/}
fail=0
run() {  # NAME COMMAND...: runs a consumer, reports its result
  local name=$1
  shift
  if out=$("$@" 2>&1); then
    echo "install: consumer via $name: ok ($(tail -1 <<<"$out" | cut -c1-60)...)"
  else
    echo "install: consumer via $name: FAILED" >&2
    echo "$out" >&2
    fail=1
  fi
}

# 1. pkg-config.
export PKG_CONFIG_PATH=$libdir/pkgconfig
flags=$(pkg-config --cflags --libs orlac)
[ "$(pkg-config --modversion orlac)" = "$(sed -n 's/^project([^ ]* VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")" ] ||
  { echo "install: pkg-config reports another version" >&2; fail=1; }
# shellcheck disable=SC2086
"$cc" -std=c99 -Wall -Wextra -Werror -o "$work/consumer-pc" "$root/tests/consumer/consumer.c" $flags \
  -Wl,-rpath,"$libdir"
run pkg-config "$work/consumer-pc"

# 2. The CMake package, with its version check.
cmake -S "$root/tests/consumer" -B "$work/cm" -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_BUILD_RPATH="$libdir" >"$work/cm.log" 2>&1 || { cat "$work/cm.log" >&2; exit 1; }
cmake --build "$work/cm" >>"$work/cm.log" 2>&1 || { cat "$work/cm.log" >&2; exit 1; }
run find_package "$work/cm/consumer"
if cmake -S "$root/tests/consumer" -B "$work/cm2" -DCMAKE_PREFIX_PATH="$prefix" -DORLAC_WANT=2.0 \
  >/dev/null 2>&1; then
  echo "install: find_package(orlac 2.0) accepted version 1" >&2
  fail=1
fi

# 3. dlopen by file name, as the player loads it: only the headers at build time.
"$cc" -std=c99 -Wall -Wextra -Werror -DCONSUMER_DLOPEN -I"$prefix/include/orlac" \
  -o "$work/consumer-dl" "$root/tests/consumer/consumer.c" -ldl
run dlopen env LD_LIBRARY_PATH="$libdir" "$work/consumer-dl"

# The installed client finds the installed library through its run path.
if [ -x "$prefix/bin/orla" ]; then
  printf '<html><head><title>Index of /m/</title></head><body><h1>Index of /m/</h1><hr><pre><a href="../">../</a>\n<a href="a.flac">a.flac</a>   01-Jan-2024 10:00   1234\n</pre><hr></body></html>\n' \
    >"$work/index.html"
  if "$prefix/bin/orla" parse "$work/index.html" http://127.0.0.1/m/ >"$work/orla.out" 2>&1; then
    echo "install: installed orla loads the installed library: ok"
  else
    echo "install: installed orla cannot load the library:" >&2
    cat "$work/orla.out" >&2
    fail=1
  fi
fi
if [ -e "$prefix/bin/orla-server" ] && ! "$prefix/bin/orla-server" --help >/dev/null 2>&1; then
  echo "install: installed orla-server does not run" >&2
  fail=1
fi
for page in "$root"/doc/*.1; do
  [ -e "$page" ] || continue
  [ -f "$prefix/share/man/man1/$(basename "$page")" ] ||
    { echo "install: manual page $(basename "$page") not installed" >&2; fail=1; }
done
echo "install: $([ $fail -eq 0 ] && echo passed || echo FAILED) ($(($(date +%s) - start)) s)"
exit $fail
