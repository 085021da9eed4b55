#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Shows the client working against a local ORLA server: makes a sample tree in
# a temporary folder, serves it with tools/orla-server on 127.0.0.1, and runs
# `orla validate`, `orla ls`, `orla ls` of a sub-folder and of a URL, and
# `orla url`.
# Usage: scripts/run-demo.sh BUILD_DIR
set -euo pipefail
build=$(cd "${1:?usage: scripts/run-demo.sh BUILD_DIR}" && pwd)
repo=$(cd "$(dirname "$0")/.." && pwd)
orla="$build/tools/orla"
export ORLA_LIB="$build/libtarnel-lumadeck-orla-http-file-client.so"
[ -x "$orla" ] || { echo "run-demo: $orla is not built" >&2; exit 1; }

work=$(mktemp -d)
server_pid=
cleanup() {
  if [ -n "$server_pid" ]; then kill "$server_pid" 2>/dev/null || true; wait "$server_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT INT TERM

# The sample library: two shared folders with a few files and sub-folders.
tree="$work/tree"
mkdir -p "$tree/Music/Albums/First Light" "$tree/Music/Albums/Night Drive" "$tree/Films"
head -c 3145728 /dev/zero >"$tree/Music/Albums/First Light/01 Dawn.flac"
head -c 2621440 /dev/zero >"$tree/Music/Albums/First Light/02 Über den Wolken.flac"
head -c 1048576 /dev/zero >"$tree/Music/Albums/Night Drive/01 Neon.mp3"
head -c 524288 /dev/zero >"$tree/Music/Albums/cover art.jpg"
truncate -s 1468006400 "$tree/Films/A Long Film (2024).mkv"
echo "Notes about the music" >"$tree/Music/README.txt"
touch -d "2024-01-02 10:30:00 UTC" "$tree/Music/Albums/First Light/"* "$tree/Films/"*
touch -d "2024-03-15 18:45:00 UTC" "$tree/Music/Albums/Night Drive/"* "$tree/Music/Albums/cover art.jpg"

key_file="$work/key"
echo "demo-key-1234" >"$key_file"
python3 "$repo/tools/orla-server" "$tree" --port 0 --key-file "$key_file" >"$work/port" &
server_pid=$!
for _ in $(seq 100); do [ -s "$work/port" ] && break; sleep 0.05; done
port=$(head -1 "$work/port")
[ -n "$port" ] || { echo "run-demo: orla-server did not start" >&2; exit 1; }
flags=(--server 127.0.0.1 --port "$port" --key-file "$key_file")

run() {
  local shown="\$ orla" a
  for a in "$@"; do
    if [[ $a == *" "* ]]; then shown+=" \"$a\""; else shown+=" $a"; fi
  done
  printf '\n%s\n' "$shown"
  "$orla" "$@"
}
echo "orla-server serves $tree on 127.0.0.1:$port (key in $key_file)"
run validate "${flags[@]}"
run ls "${flags[@]}"
run ls Music "${flags[@]}"
run ls "Music/Albums/First Light" "${flags[@]}"
run ls "http://127.0.0.1:$port/Music/Albums/" --key-file "$key_file"
run url "/Music/Albums/First Light/02 Über den Wolken.flac" "${flags[@]}"
