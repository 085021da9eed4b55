#!/usr/bin/env bash
# End-to-end tests: the orla client against orla-server, nginx and Apache httpd
# started on 127.0.0.1 by the test itself. Usage: tests/e2e/run.sh BUILD_DIR
set -euo pipefail
build=${1:?usage: tests/e2e/run.sh BUILD_DIR}
here=$(cd "$(dirname "$0")" && pwd)
exec python3 "$here/e2e.py" "$build"
