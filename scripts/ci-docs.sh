#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Reference documentation: Doxygen over the public headers with warnings as
# errors (an undocumented function, field or parameter fails), and every
# manual page in doc/ formatted by man with groff's warnings, none allowed.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=${DOCS_BUILD:-$root/build-docs}
start=$(date +%s)
cd "$root"

# A configured tree holds the generated version header.
mkdir -p "$out"
cmake -S "$root" -B "$out" -DORLAC_TESTS=OFF -DORLAC_BENCH=OFF -DORLAC_TOOLS=OFF \
  >"$out/configure.log" 2>&1 || { cat "$out/configure.log" >&2; exit 1; }
version=$(sed -n 's/^#define ORLAC_VERSION_STRING "\(.*\)"$/\1/p' "$out/include/orlac_version.h")
rm -rf "$out/doxygen"
ORLAC_DOC_BUILD=$out ORLAC_VERSION=$version doxygen "$root/Doxyfile"
echo "docs: doxygen: $(ls "$out/doxygen/html" | grep -c '\.html$') pages in $out/doxygen/html, no warning"

status=0
pages=0
shopt -s nullglob
for page in "$root"/doc/*.[1-8]; do
  pages=$((pages + 1))
  warn=$(MANWIDTH=80 man --warnings -E UTF-8 -l "$page" 2>&1 >/dev/null || echo "man failed")
  if [ -n "$warn" ]; then
    echo "docs: ${page#"$root"/}:" >&2
    echo "$warn" >&2
    status=1
  fi
done
if [ $pages -eq 0 ]; then
  echo "docs: no manual page in doc/ yet"
else
  echo "docs: $pages manual page(s) checked with man --warnings"
fi
echo "docs: $([ $status -eq 0 ] && echo passed || echo FAILED) ($(($(date +%s) - start)) s)"
exit $status
