#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Lists one folder of N files served by Apache httpd's FancyIndexing table
(which rounds every size from 973 bytes on) on 127.0.0.1: `orla ls --json`
without and with --exact (for each --probe-threads value asked), and
`rclone lsjson` over its http backend (one HEAD request per file, its
default) in the same run. Prints the median wall time of each, how many file
sizes each got right against the tree, the ratio to rclone and the time per
size probe.

usage: exact_sizes.py BUILD_DIR [--entries N] [--rounds N] [--threads 1,4,8,16] [--mmap] [--workdir DIR]
"""

import argparse
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests",
                                "e2e"))
import servers as S  # noqa: E402

LIB_NAME = "libtarnel-lumadeck-orla-http-file-client.so"


def sizes_orla(out):
    return {i["name"]: i["size"] for i in json.loads(out)["items"] if not i["folder"]}


def sizes_rclone(out):
    return {e["Name"]: e["Size"] for e in json.loads(out) if not e["IsDir"]}


def run(cmd, env):
    t0 = time.monotonic()
    p = subprocess.run(cmd, env=env, capture_output=True, text=True, timeout=1800)
    wall = time.monotonic() - t0
    if p.returncode != 0:
        raise RuntimeError("%s failed (%d): %s" % (cmd[0], p.returncode, p.stderr[-400:]))
    return wall, p.stdout


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("build")
    ap.add_argument("--entries", type=int, default=20000)
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--threads", default="4,8,16")
    ap.add_argument("--workdir", help="where the tree goes (default /dev/shm, else the temp dir)")
    ap.add_argument("--mmap", action="store_true",
                    help="leave Apache without sendfile (it then maps every file it ranges)")
    a = ap.parse_args()
    build = os.path.abspath(a.build)
    orla = os.path.join(build, "tools", "orla")
    env = dict(os.environ, ORLA_LIB=os.path.join(build, LIB_NAME), RCLONE_CONFIG="/dev/null",
               HOME=os.environ.get("HOME", "/tmp"))
    os.umask(0o022)
    # The tree's large files are sparse: on ext4 every ranged read of one
    # costs the server about 1 ms that a file with data does not, so the tree
    # goes to a tmpfs where there is one.
    shm = "/dev/shm" if os.access("/dev/shm", os.W_OK) else None
    work = tempfile.mkdtemp(prefix="orla-exact-bench.", dir=a.workdir or shm)
    srv = None
    try:
        S.open_for_servers(work)
        a.where = os.path.dirname(work)
        docroot = os.path.join(work, "www")
        print("making %d entries..." % a.entries, flush=True)
        big = S.make_big_folder(docroot, a.entries)
        want = {n: e.size for n, e in S.tree_entries(big).items() if not e.is_dir}
        # The stock httpd.conf sends files with sendfile; without it Apache
        # maps each whole file for a range request (about 3 ms for the 2 GB
        # files of this folder), which --mmap measures.
        srv = S.start_apache(docroot, work, () if a.mmap else ("EnableSendfile on",))
        base = srv.base + "/table"
        tools = [("orla ls", [orla, "ls", "big", "--url", base, "--json"], sizes_orla)]
        for t in a.threads.split(","):
            tools.append(("orla ls --exact --probe-threads %s" % t,
                          [orla, "ls", "big", "--url", base, "--json", "--exact",
                           "--probe-threads", t], sizes_orla))
        tools.append(("rclone lsjson", ["rclone", "lsjson", "--http-url", base + "/big/",
                                        ":http:"], sizes_rclone))
        rows = {}
        for name, cmd, parse in tools:
            walls, out = [], ""
            for _ in range(a.rounds):
                w, out = run(cmd, env)
                walls.append(w)
            got = parse(out)
            right = sum(1 for n, s in want.items() if got.get(n) == s)
            unknown = sum(1 for n in want if got.get(n, -1) == -1)
            rows[name] = (statistics.median(walls), right, unknown)
            print("  %-36s median %.3f s  sizes right %d/%d, unknown %d"
                  % (name, rows[name][0], right, len(want), unknown), flush=True)
        report(rows, a, len(want))
    finally:
        if srv:
            srv.stop()
        subprocess.run(["rm", "-rf", work])


def report(rows, a, files):
    plain = rows["orla ls"]
    probes = plain[2]  # files the index leaves without an exact size
    rc = rows["rclone lsjson"][0]
    print()
    print("%d files, %d of them with rounded sizes (one probe each); %d rounds, median wall "
          "time; Apache %s, tree in %s" % (
              files, probes, a.rounds, "without sendfile" if a.mmap else "with EnableSendfile on",
              a.where))
    for name, (wall, right, unknown) in rows.items():
        line = "%-36s %8.3f s  sizes right %6d  unknown %6d" % (name, wall, right, unknown)
        if "--exact" in name:
            line += "  %5.1fx faster than rclone  %6.1f us per probe" % (
                rc / wall, (wall - plain[0]) / max(probes, 1) * 1e6)
        print(line)
    print("(us per probe: the --exact time less the plain listing's, over the probes)")


if __name__ == "__main__":
    main()
