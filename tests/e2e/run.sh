#!/usr/bin/env bash
# End-to-end tests: the orla client against orla-server, nginx and Apache httpd
# started on 127.0.0.1 by the test itself, then the command line's own checks
# (options, exit codes, hostile servers). Usage: tests/e2e/run.sh BUILD_DIR
set -euo pipefail
build=${1:?usage: tests/e2e/run.sh BUILD_DIR}
here=$(cd "$(dirname "$0")" && pwd)
status=0
python3 "$here/e2e.py" "$build" || status=1
python3 "$here/tool_e2e.py" "$build" || status=1
exit $status
