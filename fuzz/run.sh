#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Bounded fuzzing run for CI: configures build-fuzz (clang, libFuzzer with
# AddressSanitizer and UndefinedBehaviorSanitizer), builds every
# fuzz/*_fuzz.cpp target and runs each for FUZZ_SECONDS seconds (default 60)
# on a fresh corpus fuzz/corpus-NAME seeded from tests/fixtures and
# fuzz/seeds/NAME/; the parse and pages targets also get every saved page of
# the real servers (tests/fixtures/servers) and every non-index page
# (tests/fixtures/not-index), in their own input forms. Prints one summary line per target; exits non-zero when a
# target crashed, leaked, hung or did not build.
#   fuzz/run.sh --ci
set -uo pipefail
if [ "${1:-}" != "--ci" ]; then
  echo "usage: fuzz/run.sh --ci   (FUZZ_SECONDS=60 by default)" >&2
  exit 2
fi
root=$(cd "$(dirname "$0")/.." && pwd)
secs=${FUZZ_SECONDS:-60}
build=$root/build-fuzz
jobs=${JOBS:-$(nproc 2>/dev/null || echo 2)}

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORLAC_FUZZ=ON \
  -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang \
  -DORLAC_TESTS=OFF -DORLAC_BENCH=OFF -DORLAC_TOOLS=OFF >"$build.configure.log" 2>&1 || {
  cat "$build.configure.log" >&2
  exit 1
}

names=()
for f in "$root"/fuzz/*_fuzz.cpp; do names+=("$(basename "$f" .cpp)"); done
if [ ${#names[@]} -eq 0 ]; then
  echo "no fuzz targets" >&2
  exit 1
fi
cmake --build "$build" -j "$jobs" --target "${names[@]}" >"$build/build.log" 2>&1 || {
  tail -n 40 "$build/build.log" >&2
  exit 1
}

# The saved pages as seeds: parse_fuzz takes a selector byte (0: default
# limits, the page at http://h/d/) and the page; pages_fuzz a route of the
# fake server, "URL\nSTATUS\nheader lines\n\nbody".
seed_pages() {
  local short=$1 corpus=$2 f base type
  [ "$short" = parse ] || [ "$short" = pages ] || return 0
  for f in "$root"/tests/fixtures/servers/*.html "$root"/tests/fixtures/servers/*-json.json \
    "$root"/tests/fixtures/not-index/*.html; do
    [ -f "$f" ] || continue
    base=$(basename "$(dirname "$f")")-$(basename "$f")
    if [ "$short" = parse ]; then
      { printf '\0'; cat "$f"; } >"$corpus/$base"
    else
      type=text/html
      case $f in *.json) type=application/json ;; esac
      { printf '/tree/\n200\nContent-Type: %s\n\n' "$type"; cat "$f"; } >"$corpus/$base"
    fi
  done
}

failed=0
for name in "${names[@]}"; do
  short=${name%_fuzz}
  bin=$build/fuzz/$name
  corpus=$root/fuzz/corpus-$short
  artifacts=$build/artifacts/$short/
  rm -rf "$corpus" "$artifacts"
  mkdir -p "$corpus" "$artifacts"
  for f in "$root"/tests/fixtures/*.html; do [ -f "$f" ] && cp "$f" "$corpus/"; done
  if [ -d "$root/fuzz/seeds/$short" ]; then cp "$root/fuzz/seeds/$short"/* "$corpus/" 2>/dev/null; fi
  seed_pages "$short" "$corpus"
  log=$build/$name.log
  start=$(date +%s)
  ASAN_OPTIONS=detect_leaks=1 "$bin" -max_total_time="$secs" -timeout=25 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$artifacts" "$corpus" >"$log" 2>&1
  rc=$?
  took=$(($(date +%s) - start))
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  crashes=$(find "$artifacts" -type f | wc -l)
  if [ $rc -ne 0 ] && [ "$crashes" -eq 0 ]; then crashes=1; fi
  echo "fuzz $short: ${execs:-0} executions, $crashes crashes, ${took} s"
  if [ "$crashes" -gt 0 ]; then
    failed=1
    grep -m 5 -E 'ERROR|SUMMARY|Test unit written' "$log" | sed "s/^/  $short: /"
  fi
done
exit $failed
