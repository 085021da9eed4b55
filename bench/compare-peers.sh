#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Compares `orla ls --json` with rclone and lftp on one 20,000-entry folder
# served by nginx and by Apache httpd on 127.0.0.1 (not part of `make test`).
# Usage: bench/compare-peers.sh BUILD_DIR [--entries N] [--rounds N] [--also BUILD_DIR]
#        [--to-file]   (compare_peers.py says what each does)
set -euo pipefail
build=${1:?usage: bench/compare-peers.sh BUILD_DIR [--entries N] [--rounds N] [--also BUILD_DIR] [--to-file]}
shift
here=$(cd "$(dirname "$0")" && pwd)

need=()
command -v rclone >/dev/null || need+=(rclone)
command -v lftp >/dev/null || need+=(lftp)
[ -x /usr/bin/time ] || need+=(time)
if [ ${#need[@]} -gt 0 ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "compare-peers: missing ${need[*]}; install them (apt-get install ${need[*]})" >&2
    exit 1
  fi
  DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${need[@]}" ||
    { apt-get update -q && DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${need[@]}"; }
fi
exec python3 "$here/compare_peers.py" "$build" "$@"
