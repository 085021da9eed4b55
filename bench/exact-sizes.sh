#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Lists one 20,000-entry folder served by Apache httpd (FancyIndexing, rounded
# sizes) on 127.0.0.1 with `orla ls --exact` and with `rclone lsjson` (one
# request per file) in the same run; prints the wall times, the ratio and the
# time per probe (not part of `make test`).
# Usage: bench/exact-sizes.sh BUILD_DIR [--entries N] [--rounds N] [--threads LIST] [--mmap]
set -euo pipefail
build=${1:?usage: bench/exact-sizes.sh BUILD_DIR [--entries N] [--rounds N] [--threads LIST] [--mmap]}
shift
here=$(cd "$(dirname "$0")" && pwd)
if ! command -v rclone >/dev/null; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "exact-sizes: rclone is missing; install it (apt-get install rclone)" >&2
    exit 1
  fi
  DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends rclone ||
    { apt-get update -q && DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends rclone; }
fi
exec python3 "$here/exact_sizes.py" "$build" "$@"
