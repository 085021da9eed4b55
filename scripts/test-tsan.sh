#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the threaded tests with ThreadSanitizer and runs them; exits non-zero
# when a test fails or a data race is reported.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${TSAN_BUILD:-$root/build-tsan}
pattern=${TSAN_TESTS:-stress|frame|fake|bind|unload|exact_sizes|items_parallel}
jobs=${JOBS:-$(nproc 2>/dev/null || echo 2)}

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORLAC_TSAN=ON \
  -DORLAC_BENCH=OFF -DORLAC_TOOLS=OFF >/dev/null

# Build only the test executables that the pattern selects.
targets=()
for f in "$root"/tests/*_test.cpp "$root"/tests/*_test.c; do
  name=$(basename "${f%.*}")
  if [[ $name =~ $pattern ]]; then targets+=("$name"); fi
done
if [ ${#targets[@]} -eq 0 ]; then
  echo "test-tsan: no test matches '$pattern'" >&2
  exit 1
fi
cmake --build "$build" -j "$jobs" --target "${targets[@]}"

export TSAN_OPTIONS="halt_on_error=1 abort_on_error=0 exitcode=66 second_deadlock_stack=1 ${TSAN_OPTIONS:-}"
start=$(date +%s)
status=0
(cd "$build" && ctest --output-on-failure -R "$pattern" -j "$jobs") || status=$?
echo "tsan: ${targets[*]}: $([ $status -eq 0 ] && echo 'no data race, all passed' || echo FAILED) ($(( $(date +%s) - start )) s)"
exit $status
