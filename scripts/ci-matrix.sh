#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds with gcc and clang in several build types, warnings as errors, and
# runs the unit tests of each, the ABI tests (exactly the 31 exports, ELF
# hardening) among them. gcc MinSizeRel and clang Debug are the builds in
# which compilers have found warnings the default build does not show.
# Usage: scripts/ci-matrix.sh [COMPILER:TYPE...]   (default: the list below)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=${MATRIX_BUILD:-$root/build-matrix}
jobs=${JOBS:-6}
configs=("$@")
[ ${#configs[@]} -gt 0 ] || configs=(gcc:Debug gcc:Release gcc:MinSizeRel clang:Debug clang:Release)

summary=()
status=0
for c in "${configs[@]}"; do
  start=$(date +%s)
  comp=${c%%:*}
  type=${c#*:}
  case $comp in
    gcc) cc=gcc cxx=g++ ;;
    clang) cc=clang cxx=clang++ ;;
    *) echo "ci-matrix: unknown compiler $comp" >&2; exit 2 ;;
  esac
  dir=$out/$comp-$type
  mkdir -p "$dir"
  if ! cmake -S "$root" -B "$dir" -DCMAKE_C_COMPILER=$cc -DCMAKE_CXX_COMPILER=$cxx \
    -DCMAKE_BUILD_TYPE="$type" -DORLAC_WERROR=ON -DORLAC_BENCH=OFF >"$dir/configure.log" 2>&1; then
    cat "$dir/configure.log" >&2
    summary+=("$comp $type: configure FAILED")
    status=1
    continue
  fi
  if [ ! -f "$dir/compile_commands.json" ]; then
    summary+=("$comp $type: no compile_commands.json")
    status=1
  fi
  if ! cmake --build "$dir" -j "$jobs" >"$dir/build.log" 2>&1; then
    grep -E "error|warning" "$dir/build.log" | sort -u | head -20 >&2
    summary+=("$comp $type: build FAILED")
    status=1
    continue
  fi
  if (cd "$dir" && ctest --output-on-failure -j "$jobs") >"$dir/ctest.log" 2>&1; then
    summary+=("$comp $type: $(grep -E 'tests passed' "$dir/ctest.log") ($(($(date +%s) - start)) s)")
  else
    sed -n '/The following tests FAILED/,$p' "$dir/ctest.log" >&2
    grep -B2 -A20 "unexpected export\|Failure" "$dir/ctest.log" | head -40 >&2
    summary+=("$comp $type: tests FAILED")
    status=1
  fi
done
printf 'matrix: %s\n' "${summary[@]}"
exit $status
