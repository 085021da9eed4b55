#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs floors_bench (the listing work through the shared library's exports,
# each beside its floor in the same process), median of 5 repetitions, and
# prints one line per row: work, time, floor, ratio, target. Rows whose
# benchmarks a --benchmark_filter leaves out are not printed.
# Usage: bench/floors.sh BUILD_DIR [extra benchmark flags]
set -euo pipefail
build=${1:?usage: bench/floors.sh BUILD_DIR [extra benchmark flags]}
shift
exe=$build/bench/floors_bench
[ -x "$exe" ] || { echo "floors.sh: $exe is not built" >&2; exit 1; }
out=$(mktemp)
log=$(mktemp)
trap 'rm -f "$out" "$log"' EXIT
echo "load $(cut -d' ' -f1-3 /proc/loadavg), $(nproc) cores"
"$exe" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true \
  --benchmark_out="$out" --benchmark_out_format=json "$@" >"$log" 2>&1 || { cat "$log" >&2; exit 1; }
python3 - "$out" <<'PY'
import json, sys

text = open(sys.argv[1]).read()
if not text.strip():
    sys.exit("floors.sh: no benchmark was run")
rows = {}
for b in json.loads(text)["benchmarks"]:
    if b.get("aggregate_name") == "median":
        rows[b["run_name"]] = b

def get(name):
    for k, b in rows.items():
        if k.startswith(name):
            return b
    return None

def ms(b):
    return "%.1f ms" % b["real_time"]

table = []
for name, title, target in [
    ("Html/layout:0", "nginx page, 100,000 entries, to items", 10),
    ("Html/layout:4", "DirectoryBrowser page, 100,000 entries", 10),
    ("Html/layout:2", "Apache HTMLTable page, 100,000 entries", 10),
    ("JsonList/pages:1000/", "1,000,000 entries over 1,000 JSON pages, list + items", 4),
    ("HandlerList/pages:1000/", "same through orlac_handler_list", 5),
]:
    b = get(name)
    if not b:
        continue
    table.append((title, ms(b), "%.1f ms" % b["floor_ms"], "%.1fx" % b["ratio"],
                  "<= %dx" % target))
for name, title in [("JsonList", "per-entry cost, list + items, 10k / 100k / 1M"),
                    ("HandlerList", "per-entry cost, handler list, 10k / 100k / 1M")]:
    got = [get("%s/pages:%d/" % (name, p)) for p in (10, 100, 1000)]
    if None in got:
        continue
    e = [b["ns_per_entry"] for b in got]
    table.append((title, "%.0f / %.0f / %.0f ns" % tuple(e), "", "grows %.2fx" % (e[2] / e[0]),
                  "flat within 1.3x"))
for name, title in [("PeakFlat", "peak memory, 1M listing, orlac_list + items"),
                    ("PeakHandler", "peak memory, 1M listing, orlac_handler_list")]:
    b = get(name)
    if not b:
        continue
    rss = "%.2fx" % b["rss_x_output"] if b["rss_x_output"] >= 0 else "n/a"
    table.append((title, "heap %.2fx" % b["heap_x_output"], "rss " + rss,
                  "of %.0f MB output" % b["output_MB"], "<= 1.5x"))

if not table:
    sys.exit("floors.sh: no row of the table was run")
head = ("work", "time", "floor", "ratio", "target")
w = [max(len(r[i]) for r in table + [head]) for i in range(5)]
for r in [head] + table:
    print("  ".join(c.ljust(w[i]) for i, c in enumerate(r)).rstrip())
PY
