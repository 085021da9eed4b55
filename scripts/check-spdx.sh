#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Every tracked source file (.c .cpp .h .py .sh .cmake, CMakeLists.txt) names
# its licence with an SPDX-License-Identifier line within its first two lines.
# Files without one are listed and the check fails (SPDX_STRICT=0 makes it
# only warn).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
strict=${SPDX_STRICT:-1}
missing=()
while IFS= read -r f; do
  head -n 2 "$f" | grep -q 'SPDX-License-Identifier:' || missing+=("$f")
done < <(git ls-files -- '*.c' '*.cpp' '*.h' '*.py' '*.sh' '*.cmake' 'CMakeLists.txt' '*/CMakeLists.txt')
if [ ${#missing[@]} -eq 0 ]; then
  echo "spdx: every source file carries its licence line"
  exit 0
fi
if [ "$strict" = 1 ]; then
  printf 'spdx: no SPDX-License-Identifier line: %s\n' "${missing[@]}" >&2
  echo "spdx: ${#missing[@]} files without a licence line" >&2
  exit 1
fi
echo "spdx: warning: ${#missing[@]} files without a licence line, such as ${missing[*]:0:3}" \
  "(SPDX_STRICT=1 lists them all and fails)"
