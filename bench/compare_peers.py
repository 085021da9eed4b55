#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Lists one 20,000-entry folder, served by nginx and by Apache httpd on
127.0.0.1, with `orla ls --json` and with the peers rclone (lsjson over its
http backend) and lftp (cls -l); several rounds, each round running every
tool once in turn. Prints the median wall time and peak memory
(/usr/bin/time -v) per tool, the ratios to orla, and how many entries each
tool got right against the tree.

The floor is `curl -s -o /dev/null` of the folder's URL, timed the same way:
the server's time to make the page, its transfer and a process start, which
no tool can beat. Each tool's time over the floor, and the ratio of a peer's
to orla's, tell what the tools themselves spend. --also BUILD_DIR times the
orla of another build in the same rounds (a before and after). Each tool's
output is read from a pipe as it comes, 32 KiB at a time; --to-file has it
written to a file instead, which leaves out the reader's own pace. Decoding
the output as text (megabytes of it) is left out of the times.

usage: compare_peers.py BUILD_DIR [--entries N] [--rounds N] [--also BUILD_DIR]...
                        [--to-file]
"""

import argparse
import datetime
import io
import json
import os
import re
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests",
                                "e2e"))
import servers as S  # noqa: E402

LIB_NAME = "libtarnel-lumadeck-orla-http-file-client.so"


def parse_orla(out):
    return {i["name"]: (i["folder"], i["size"], i["mtime_unix"]) for i in json.loads(out)["items"]}


def iso_seconds(s):
    # rclone writes RFC 3339 with optional fractions and a zone.
    m = re.match(r"(\d{4})-(\d\d)-(\d\d)T(\d\d):(\d\d):(\d\d)(\.\d+)?(Z|[+-]\d\d:\d\d)$", s)
    if not m:
        return -1
    y, mo, d, h, mi, se = (int(x) for x in m.groups()[:6])
    t = datetime.datetime(y, mo, d, h, mi, se, tzinfo=datetime.timezone.utc).timestamp()
    z = m.group(8)
    if z != "Z":
        sign = 1 if z[0] == "+" else -1
        t -= sign * (int(z[1:3]) * 3600 + int(z[4:6]) * 60)
    t = int(t)
    return -1 if t <= 0 else t


def parse_rclone(out):
    got = {}
    for e in json.loads(out):
        got[e["Name"]] = (e["IsDir"], -1 if e["IsDir"] else e["Size"], iso_seconds(e["ModTime"]))
    return got


LFTP_LINE = re.compile(r"^([d-])\S*\s+(\d*)\s+(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d)\s(.*)$")


def parse_lftp(out):
    got = {}
    for line in out.splitlines():
        m = LFTP_LINE.match(line)
        if not m:
            continue
        is_dir = m.group(1) == "d"
        name = m.group(4)
        if is_dir and name.endswith("/"):
            name = name[:-1]
        size = int(m.group(2)) if m.group(2) and not is_dir else -1
        t = iso_seconds(m.group(3) + "Z")
        got[name] = (is_dir, size, t)
    return got


def score(got, expected):
    """Counts against the tree. A size or time the tool reports and that
    differs from the tree is wrong; -1 (not given) is unknown, never wrong.
    Times count as right within the minute the index shows."""
    s = dict(listed=0, missing=0, extra=0, kind_wrong=0, size_right=0, size_unknown=0,
             size_wrong=0, time_right=0, time_unknown=0, time_wrong=0, none_wrong=0, full=0)
    s["missing"] = len(set(expected) - set(got))
    s["extra"] = len(set(got) - set(expected))
    for name in set(got) & set(expected):
        e, (is_dir, size, t) = expected[name], got[name]
        s["listed"] += 1
        if is_dir != e.is_dir:
            s["kind_wrong"] += 1
            continue
        want_size = -1 if e.is_dir else e.size
        size_ok = size == want_size
        if size == -1 and not e.is_dir:
            s["size_unknown"] += 1
        elif size_ok:
            s["size_right"] += 1
        else:
            s["size_wrong"] += 1
        time_ok = e.mtime - e.mtime % 60 <= t <= e.mtime
        if t == -1:
            s["time_unknown"] += 1
        elif time_ok:
            s["time_right"] += 1
        else:
            s["time_wrong"] += 1
        if (size_ok or size == -1) and (time_ok or t == -1):
            s["none_wrong"] += 1
        if size_ok and time_ok:
            s["full"] += 1
    return s


def as_text(data):
    """The bytes a tool wrote, read as subprocess's text mode reads them (the
    locale's encoding, universal newlines)."""
    return io.TextIOWrapper(io.BytesIO(data)).read()


def timed(cmd, env, to_file=False):
    """Runs cmd under /usr/bin/time -v, its output read through a pipe as it
    comes (or, with to_file, written to a file); returns (seconds, peak KiB,
    stdout). The clock stops when the tool has ended and its output is read:
    turning the bytes into text is this script's work and is done after."""
    with tempfile.NamedTemporaryFile("r", suffix=".time") as tf, \
            tempfile.TemporaryFile("w+b") as out:
        t0 = time.monotonic()
        p = subprocess.run(["/usr/bin/time", "-v", "-o", tf.name] + cmd, env=env,
                           stdout=out if to_file else subprocess.PIPE, stderr=subprocess.PIPE,
                           timeout=1800)
        wall = time.monotonic() - t0
        if p.returncode != 0:
            raise RuntimeError("%s failed (%d): %s"
                               % (cmd[0], p.returncode, as_text(p.stderr)[-400:]))
        rss = 0
        for line in tf.read().splitlines():
            if "Maximum resident set size" in line:
                rss = int(line.split(":")[1])
        if to_file:
            out.seek(0)
            return wall, rss, as_text(out.read())
        return wall, rss, as_text(p.stdout)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("build")
    ap.add_argument("--entries", type=int, default=20000)
    ap.add_argument("--rounds", type=int, default=5)
    ap.add_argument("--also", action="append", default=[], metavar="BUILD_DIR",
                    help="another build whose orla is timed in the same rounds")
    ap.add_argument("--to-file", action="store_true",
                    help="each tool writes its output to a file rather than into a pipe "
                    "that this script reads as it comes")
    a = ap.parse_args()
    builds = [os.path.abspath(b) for b in [a.build] + a.also]
    env = dict(os.environ, RCLONE_CONFIG="/dev/null", HOME=os.environ.get("HOME", "/tmp"))
    os.umask(0o022)  # the servers' workers read the tree as other users when root
    work = tempfile.mkdtemp(prefix="orla-bench.")
    S.open_for_servers(work)
    docroot = os.path.join(work, "www")
    print("making %d entries..." % a.entries, flush=True)
    big = S.make_big_folder(docroot, a.entries)
    expected = S.tree_entries(big)
    started = []
    try:
        ng = S.start_nginx(docroot, work)
        started.append(ng)
        apa = S.start_apache(docroot, work)
        started.append(apa)
        targets = [("nginx", ng.base + "/big/", ["--server", "127.0.0.1", "--port", str(ng.port)]),
                   ("apache", apa.base + "/table/big/", ["--url", apa.base + "/table"])]
        rows = []
        for server, url, flags in targets:
            rows += run_server(server, url, flags, builds, env, expected, a)
        report(rows, a)
    finally:
        for s in started:
            s.stop()
        subprocess.run(["rm", "-rf", work])


def tools_for(url, flags, builds, env):
    """(name, command, environment, parser) of every timed tool; parser None
    for the floor, whose output is not read."""
    lftp_ts = "--time-style=+%Y-%m-%dT%H:%M:%S"
    tools = [("floor: curl -s -o /dev/null", ["curl", "-s", "-o", "/dev/null", url], env, None)]
    for i, b in enumerate(builds):
        tail = "/".join(b.rstrip("/").split("/")[-2:])
        name = "orla ls --json" + ("" if i == 0 else " (%s)" % tail)
        tools.append((name, [os.path.join(b, "tools", "orla"), "ls", "big", "--json"] + flags,
                      dict(env, ORLA_LIB=os.path.join(b, LIB_NAME)), parse_orla))
    tools += [
        ("rclone lsjson", ["rclone", "lsjson", "--http-url", url, ":http:"], env, parse_rclone),
        ("rclone lsjson --http-no-head",
         ["rclone", "lsjson", "--http-no-head", "--http-url", url, ":http:"], env, parse_rclone),
        ("lftp cls -l", ["lftp", "-c", "set cmd:fail-exit yes; open %s; cls -l %s"
                         % (url, lftp_ts)], env, parse_lftp),
    ]
    return tools


def run_server(server, url, flags, builds, env, expected, a):
    """Times every tool on one server, round by round (each round runs each
    tool once, so that a change in the machine's load reaches all alike);
    returns the rows of the tools that never failed."""
    tools = tools_for(url, flags, builds, env)
    walls = {t[0]: [] for t in tools}
    rsss = {t[0]: [] for t in tools}
    outs, failed = {}, {}
    for _ in range(a.rounds):
        for name, cmd, tenv, _parse in tools:
            if name in failed:
                continue
            try:
                w, r, out = timed(cmd, tenv, a.to_file)
            except RuntimeError as e:
                failed[name] = e
                continue
            walls[name].append(w)
            rsss[name].append(r)
            outs[name] = out
    rows = []
    for name, _cmd, _env, parse in tools:
        if name in failed:
            print("  %-6s %-30s FAILED: %s" % (server, name, failed[name]), flush=True)
            continue
        try:
            sc = score(parse(outs[name]), expected) if parse else None
        except (ValueError, KeyError) as e:
            print("  %-6s %-30s FAILED: %s" % (server, name, e), flush=True)
            continue
        rows.append((server, name, statistics.median(walls[name]), max(rsss[name]), sc))
        print("  %-6s %-30s median %.3f s  peak %d KiB%s" % (
            server, name, rows[-1][2], rows[-1][3],
            "  listed %d" % sc["listed"] if sc else ""), flush=True)
    return rows


def report(rows, a):
    print()
    print("%d entries, %d rounds, output %s; median wall time, peak RSS, entries against the "
          "tree; the time over the floor and its ratio to orla's"
          % (a.entries, a.rounds, "to a file" if a.to_file else "read from a pipe"))
    hdr = ("%-6s %-30s %9s %9s %8s %8s | %6s %5s %5s | %5s %5s %5s | %5s %5s %5s | %6s %6s"
           " | %7s %6s"
           % ("server", "tool", "wall s", "peak MiB", "x orla", "mem x", "listed", "miss",
              "kind", "size+", "size?", "size-", "time+", "time?", "time-", "ok", "full",
              "over s", "x over"))
    print(hdr)
    print("-" * len(hdr))
    for server in ("nginx", "apache"):
        mine = [r for r in rows if r[0] == server and r[1].startswith("orla")]
        if not mine:
            print("%-6s orla did not run" % server)
            continue
        mine = mine[0]
        floor = [r for r in rows if r[0] == server and r[4] is None]
        floor_s = floor[0][2] if floor else None
        for r in [x for x in rows if x[0] == server]:
            s = r[4]
            head = "%-6s %-30s %9.3f %9.1f %8.1f %8.1f" % (
                r[0], r[1], r[2], r[3] / 1024.0, r[2] / mine[2], r[3] / max(mine[3], 1))
            if s is None:
                print(head)
                continue
            over = ""
            if floor_s is not None:
                mine_over = mine[2] - floor_s
                over = " | %7.3f %6s" % (r[2] - floor_s, "%.1f" % ((r[2] - floor_s) / mine_over)
                                         if mine_over > 0 else "-")
            print(head + " | %6d %5d %5d | %5d %5d %5d | %5d %5d %5d | %6d %6d" % (
                s["listed"], s["missing"], s["kind_wrong"], s["size_right"], s["size_unknown"],
                s["size_wrong"], s["time_right"], s["time_unknown"], s["time_wrong"],
                s["none_wrong"], s["full"]) + over)
        peers = [x for x in rows if x[0] == server and not x[1].startswith("orla")
                 and x[4] is not None and "no-head" not in x[1]]
        if peers:
            fastest = min(peers, key=lambda x: x[2])
            print("%-6s orla is %.1fx faster than the fastest peer that reads sizes and times (%s)"
                  % (server, fastest[2] / mine[2], fastest[1]))
    print("(size+/time+ right, size?/time? not given, size-/time- wrong, for files; times "
          "right within the minute an index shows; ok: no value wrong; full: size and time "
          "both given and right; over s: wall time less the floor's; x over: that against "
          "orla's)")


if __name__ == "__main__":
    main()
