#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Every tracked C and C++ file is formatted as the repository's .clang-format
# says (clang-format 14).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
fmt=${CLANG_FORMAT:-clang-format}
mapfile -t files < <(git ls-files -- '*.c' '*.cc' '*.cpp' '*.h' '*.hpp')
[ ${#files[@]} -gt 0 ] || { echo "format: no files" >&2; exit 1; }
if "$fmt" --dry-run -Werror "${files[@]}"; then
  echo "format: ${#files[@]} files formatted"
else
  echo "format: run '$fmt -i' on the files above" >&2
  exit 1
fi
