#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Long fuzzing session: every fuzz/*_fuzz.cpp target for SECONDS seconds each
# (default 600), seeded from fuzz/seeds/NAME/, in a build of its own. Prints
# one summary line per target and exits non-zero when any target crashed.
#   fuzz/long-run.sh [SECONDS] [TARGET...]
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
secs=${1:-600}
shift || true
build=${FUZZ_LONG_BUILD:-$root/build-fuzz-long}
jobs=${JOBS:-$(nproc 2>/dev/null || echo 2)}

CC=clang CXX=clang++ cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DORLAC_FUZZ=ON -DORLAC_TESTS=OFF -DORLAC_BENCH=OFF -DORLAC_TOOLS=OFF >/dev/null || exit 1

names=("$@")
if [ ${#names[@]} -eq 0 ]; then
  for f in "$root"/fuzz/*_fuzz.cpp; do names+=("$(basename "$f" .cpp)"); done
fi
cmake --build "$build" -j "$jobs" --target "${names[@]}" >/dev/null || exit 1

failed=0
summary=()
for name in "${names[@]}"; do
  bin=$(find "$build" -type f -name "$name" -perm -u+x | head -n 1)
  if [ -z "$bin" ]; then
    summary+=("fuzz $name: not built")
    failed=1
    continue
  fi
  short=${name%_fuzz}
  corpus=$build/corpus/$short
  artifacts=$build/artifacts/$short/
  mkdir -p "$corpus" "$artifacts"
  [ -d "$root/fuzz/seeds/$short" ] && cp -n "$root/fuzz/seeds/$short"/* "$corpus"/ 2>/dev/null
  log=$build/$name.log
  start=$(date +%s)
  ASAN_OPTIONS=detect_leaks=1 "$bin" -max_total_time="$secs" -print_final_stats=1 \
    -artifact_prefix="$artifacts" -rss_limit_mb=4096 "$corpus" >"$log" 2>&1
  rc=$?
  took=$(( $(date +%s) - start ))
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  crashes=$(find "$artifacts" -type f \( -name 'crash-*' -o -name 'leak-*' -o -name 'timeout-*' -o -name 'oom-*' \) | wc -l)
  if [ $rc -ne 0 ] && [ "$crashes" -eq 0 ]; then crashes=1; fi
  [ "$crashes" -gt 0 ] && failed=1
  summary+=("fuzz $short: ${execs:-0} executions, $crashes crashes, ${took} s (corpus $(ls "$corpus" | wc -l) inputs)")
  if [ "$crashes" -gt 0 ]; then
    grep -m 5 -E 'ERROR|SUMMARY|==[0-9]+==' "$log" | sed "s/^/  $short: /"
  fi
done
printf '%s\n' "${summary[@]}"
exit $failed
