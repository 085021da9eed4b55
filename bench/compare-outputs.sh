#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Shows that a change kept every output byte: runs NEW_BUILD's outputs_dump
# once with BASE_BUILD's library and once with NEW_BUILD's, and compares the
# two texts (listing results, every item, handler outputs, error messages).
# Usage: bench/compare-outputs.sh BASE_BUILD NEW_BUILD [MORE_INPUTS_DIR]
set -euo pipefail
base=$(cd "${1:?usage: bench/compare-outputs.sh BASE_BUILD NEW_BUILD [MORE_INPUTS_DIR]}" && pwd)
new=$(cd "${2:?usage: bench/compare-outputs.sh BASE_BUILD NEW_BUILD [MORE_INPUTS_DIR]}" && pwd)
src=$(cd "$(dirname "$0")/.." && pwd)
exe=$new/bench/outputs_dump
[ -x "$exe" ] || { echo "compare-outputs: $exe is not built" >&2; exit 1; }
t=$(mktemp -d)
trap 'rm -rf "$t"' EXIT
LD_LIBRARY_PATH=$base "$exe" "$src" ${3:+"$3"} >"$t/base.txt"
LD_LIBRARY_PATH=$new "$exe" "$src" ${3:+"$3"} >"$t/new.txt"
if cmp -s "$t/base.txt" "$t/new.txt"; then
  echo "compare-outputs: identical, $(wc -c <"$t/base.txt") bytes over $(grep -c '^== ' "$t/base.txt") calls"
else
  echo "compare-outputs: the outputs differ:" >&2
  diff "$t/base.txt" "$t/new.txt" | head -20 | cut -c1-300 >&2
  exit 1
fi
