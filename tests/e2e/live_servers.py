#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""End-to-end checks against live web servers: each server serves the fixture
tree (tests/fixtures/make-tree.sh) on 127.0.0.1, its index page is fetched
with curl, and two things are compared with the page saved under
tests/fixtures/servers/:
  - the tree names the live page links to, against those the saved page links
    to (the server still writes the layout that was saved);
  - the names `orla parse` reads from the live page, against the names the
    saved page lists (tree.json less the page's not_listed in pages.json).
One line per server; exit 0 when every server passed, 1 otherwise, 2 on bad
usage. Each server is stopped by its pid before the next one starts.

usage: live_servers.py BUILD_DIR [KEY ...]
  KEY: a page name of tests/e2e/index_servers.py; by default the servers that
  install in seconds from Debian: lighttpd python webfs mini_httpd h2o
"""

import json
import os
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(os.path.dirname(HERE))
FIXTURES = os.path.join(REPO, "tests", "fixtures")
PAGES = os.path.join(FIXTURES, "servers")
sys.path.insert(0, FIXTURES)

import index_servers as S  # noqa: E402
from capture_servers import listed_names  # noqa: E402

LIB_NAME = "libtarnel-lumadeck-orla-http-file-client.so"
QUICK = ["lighttpd", "python", "webfs", "mini_httpd", "h2o"]
SAVED_BASE = "http://127.0.0.1:8080"


def load_json(name):
    with open(os.path.join(PAGES, name), encoding="utf-8") as f:
        return json.load(f)


def parse_names(build, page_file, url):
    """The names `orla parse` reads from the page, or (None, why)."""
    orla = os.path.join(build, "tools", "orla")
    env = dict(os.environ, ORLA_LIB=os.path.join(build, LIB_NAME))
    try:
        p = subprocess.run([orla, "--json", "parse", page_file, url], env=env,
                           capture_output=True, text=True, timeout=60)
    except (OSError, subprocess.TimeoutExpired) as e:
        return None, str(e)
    if p.returncode != 0:
        return None, "exit %d: %s" % (p.returncode, p.stderr.strip()[:160])
    try:
        return sorted(i["name"] for i in json.loads(p.stdout)["items"]), ""
    except (ValueError, KeyError) as e:
        return None, "bad JSON (%s)" % e


def brief(names, most=6):
    more = len(names) - most
    return ", ".join(repr(n) for n in names[:most]) + (" and %d more" % more if more > 0 else "")


def check(build, key, docroot, work, manifest, top):
    """One server: (passed, line)."""
    ext = ".json" if key == "nginx-json" else ".html"
    info = manifest.get(key + ext)
    if not info:
        return False, "no saved page %s%s" % (key, ext)
    with open(os.path.join(PAGES, key + ext), "rb") as f:
        saved_links = listed_names(f.read(), top)
    want = sorted(top - set(info["not_listed"]))
    t0 = time.time()
    srv = None
    live = os.path.join(work, key + ext)
    try:
        srv = S.start(key, docroot, os.path.join(work, "run-" + key))
        url = srv.base + info["path"]
        got = subprocess.run(["curl", "-sS", "-f", "-m", "10", "-o", live, url],
                             capture_output=True, text=True, timeout=30)
        if got.returncode != 0:
            return False, "no page at %s: %s" % (url, got.stderr.strip())
    except S.StartError as e:
        return False, str(e)
    finally:
        if srv:
            srv.stop()
    took = time.time() - t0
    with open(live, "rb") as f:
        live_links = listed_names(f.read(), top)
    same_links = live_links == saved_links
    names, why = parse_names(build, live, url)
    problems = []
    if not same_links:
        problems.append("links differ from the saved page: %s" % brief(sorted(
            set(live_links) ^ set(saved_links))))
    if names is None:
        problems.append("orla parse: %s" % why)
    else:
        missing = sorted(set(want) - set(names))
        extra = sorted(set(names) - set(want))
        if missing:
            problems.append("missing %s" % brief(missing))
        if extra:
            problems.append("unexpected %s" % brief(extra))
    right = 0 if names is None else len(set(names) & set(want))
    line = "%s (%s): page links %d/%d as saved; names read %d/%d; %.1f s" % (
        key, info["version"], len(live_links), len(saved_links), right, len(want), took)
    if problems:
        line += "\n    " + "\n    ".join(problems)
    return not problems, line


def main(argv):
    if len(argv) < 2 or argv[1].startswith("-"):
        sys.stderr.write(__doc__)
        return 2
    build = os.path.abspath(argv[1])
    keys = argv[2:] or QUICK
    unknown = [k for k in keys if k not in S.SERVERS]
    if unknown:
        sys.stderr.write("unknown server %s\n" % ", ".join(unknown))
        return 2
    manifest = {p["file"]: p for p in load_json("pages.json")["pages"]}
    tree = load_json("tree.json")
    top = {e["name"] for e in tree["entries"] if "/" not in e["path"]}
    failed = 0
    with tempfile.TemporaryDirectory(prefix="orlac-live.") as work:
        os.chmod(work, 0o755)  # worker processes of some servers run as other users
        docroot = os.path.join(work, "www")
        os.makedirs(docroot)
        subprocess.run([os.path.join(FIXTURES, "make-tree.sh"), docroot], check=True,
                       timeout=60)
        for key in keys:
            ok, line = check(build, key, docroot, work, manifest, top)
            print("%s %s" % ("PASS" if ok else "FAIL", line))
            sys.stdout.flush()
            failed += not ok
    print("%d of %d servers passed" % (len(keys) - failed, len(keys)))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
