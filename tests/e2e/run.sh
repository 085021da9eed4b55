#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# End-to-end tests: the orla client against orla-server, nginx and Apache httpd
# started on 127.0.0.1 by the test itself, then the command line's own checks
# (options, exit codes, hostile servers), then the index pages of the web
# servers that install in seconds (lighttpd, Python, webfs, mini_httpd, h2o),
# served live and read by `orla parse`. Usage: tests/e2e/run.sh BUILD_DIR
set -euo pipefail
build=${1:?usage: tests/e2e/run.sh BUILD_DIR}
here=$(cd "$(dirname "$0")" && pwd)
status=0
python3 "$here/e2e.py" "$build" || status=1
python3 "$here/tool_e2e.py" "$build" || status=1
python3 "$here/live_servers.py" "$build" || status=1
exit $status
