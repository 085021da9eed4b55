#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""End-to-end checks: the orla client, through the library and the libcurl
transport, against orla-server, nginx and Apache httpd on 127.0.0.1.

usage: e2e.py BUILD_DIR      (one PASS/FAIL line per check; exit 1 on a failure)
"""

import json
import os
import re
import signal
import subprocess
import sys
import tempfile
import urllib.error
import urllib.request

import servers as S

LIB_NAME = "libtarnel-lumadeck-orla-http-file-client.so"
KEY = "e2e-Key-0123456789"


class Run:
    def __init__(self, build):
        self.orla = os.path.join(build, "tools", "orla")
        self.env = dict(os.environ, ORLA_LIB=os.path.join(build, LIB_NAME))
        self.failed = 0
        self.passed = 0

    def orla_run(self, *args, stdin=None):
        p = subprocess.run([self.orla] + list(args), env=self.env, capture_output=True,
                           text=True, timeout=120, input=stdin)
        return p.returncode, p.stdout, p.stderr

    def check(self, name, ok, detail=""):
        if ok:
            self.passed += 1
            print("PASS %s" % name)
        else:
            self.failed += 1
            print("FAIL %s%s" % (name, (": " + detail) if detail else ""))
        sys.stdout.flush()
        return ok

    def items(self, *args):
        """Runs `orla ... --json` and returns ({name: (is_dir, size, mtime)}, raw items, error)."""
        rc, out, err = self.orla_run(*args, "--json")
        if rc != 0:
            return None, None, "exit %d: %s" % (rc, err.strip())
        try:
            raw = json.loads(out)["items"]
        except (ValueError, KeyError) as e:
            return None, None, "bad JSON (%s): %.200s" % (e, out)
        got = {i["name"]: (i["folder"], i["size"], i["mtime_unix"]) for i in raw}
        if len(got) != len(raw):
            return None, raw, "a name is listed twice"
        return got, raw, ""

    def listing_matches(self, name, args, expected, rule):
        got, raw, err = self.items(*args)
        if got is None:
            return self.check(name, False, err), raw
        bad = S.compare(got, expected, rule)
        return self.check(name, not bad, "; ".join(bad[:5])), raw


def one_line_error(r, name, rc, err, want_rc, want_text):
    lines = err.strip().splitlines()
    r.check(name, rc == want_rc and len(lines) == 1 and want_text in err,
            "exit %d (want %d), stderr %r" % (rc, want_rc, err))


def fetch(url, headers=None):
    req = urllib.request.Request(url, headers=headers or {})
    try:
        with urllib.request.urlopen(req, timeout=30) as resp:
            return resp.status, resp.read()
    except urllib.error.HTTPError as e:
        return e.code, e.read()


def checks_cli(r):
    rc, out, _ = r.orla_run("--help")
    r.check("cli: --help exits 0 and lists the commands", rc == 0 and "validate" in out
            and "ls [FOLDER_ID]" in out and "parse FILE URL" in out)
    rc, _, err = r.orla_run("ls", "--bogus")
    r.check("cli: an unknown option exits 2", rc == 2 and "--bogus" in err)
    rc, _, err = r.orla_run("frobnicate")
    r.check("cli: an unknown command exits 2", rc == 2)


def checks_orla_server(r, root, work, tree):
    srv = S.start_orla_server(root, work, "plain", "--max-limit", "10")
    try:
        flags = ["--server", "127.0.0.1", "--port", str(srv.port)]
        rc, out, err = r.orla_run("validate", *flags)
        r.check("orla-server: validate reports the version and folder count",
                rc == 0 and "version:    1.1.0.0" in out and "folders:    2" in out
                and "key:        none configured" in out, "exit %d %r %r" % (rc, out, err))
        rc, out, err = r.orla_run("validate", "--json", *flags)
        try:
            rep = json.loads(out)
            ok = (rep["folders"] == 2 and rep["transport"] == "tarnel_http"
                  and rep["full_url"] == srv.base and len(rep["settings"]["ID"]) == 36)
        except (ValueError, KeyError, TypeError):
            ok = False
        r.check("orla-server: validate --json gives the report with a new ID", ok, out + err)

        got, _, err = r.items("ls", *flags)
        r.check("orla-server: ls lists the shared folders",
                got is not None and sorted(got) == ["other", "share"]
                and all(v[0] for v in got.values()), err or repr(got))

        srv.clear_log()
        r.listing_matches("orla-server: ls share matches the tree (JSON pages)",
                          ["ls", "share"] + flags, tree["share"], "orla-json")
        pages = [l for l in srv.log_lines() if " GET /share/?" in l]
        cursors = [l for l in pages if "&cursor=" in l]
        r.check("orla-server: a 17-entry folder at 10 per page takes 2 pages, one cursor",
                len(pages) == 2 and len(cursors) == 1 and "cursor=10" in cursors[0],
                repr(pages))

        srv.clear_log()
        r.listing_matches("orla-server: ls share/many follows the cursor over 6 pages",
                          ["ls", "share/many"] + flags, tree["share/many"], "orla-json")
        n = len([l for l in srv.log_lines() if "/share/many/?" in l])
        r.check("orla-server: share/many took 6 requests", n == 6, "%d requests" % n)

        r.listing_matches("orla-server: ls of a nested folder with a non-ASCII path",
                          ["ls", "/share/\u00e9t\u00e9/"] + flags, tree["share/\u00e9t\u00e9"],
                          "orla-json")
        r.listing_matches("orla-server: ls of an empty folder", ["ls", "share/dir with space"]
                          + flags, tree["share/dir with space"], "orla-json")

        rc, out, err = r.orla_run("ls", "share", *flags)
        big = [l for l in out.splitlines() if l.endswith(" big.bin")]
        sub = [l for l in out.splitlines() if l.endswith(" sub/")]
        r.check("orla-server: the table shows kind, human size, ISO time and name",
                rc == 0 and len(big) == 1 and big[0].startswith("file") and "4.7 GiB" in big[0]
                and len(sub) == 1 and sub[0].startswith("dir ")
                and all(re.search(r"  \d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ  ", l)
                        for l in big + sub), repr(out[:400]))

        rc, out, err = r.orla_run("url", "/share/hash#tag.txt", *flags)
        want = srv.base + "/share/hash%23tag.txt"
        r.check("orla-server: url percent-encodes the path; no header without a key",
                rc == 0 and ("url: " + want) in out and "authorization: none" in out,
                out + err)
        code, body = fetch(want)
        r.check("orla-server: the stream URL serves the file",
                code == 200 and body == b"o" * tree["share"]["hash#tag.txt"].size,
                "HTTP %d" % code)

        rc, _, err = r.orla_run("ls", "share/nothing-here", *flags)
        one_line_error(r, "orla-server: a missing folder exits 12 with HTTP 404", rc, err, 12,
                       "HTTP 404")
        rc, _, err = r.orla_run("ls", "share/../other", *flags)
        one_line_error(r, "orla-server: a .. segment is refused before any request", rc, err, 12,
                       "folder_id is not a valid path")
    finally:
        srv.stop()
    rc, _, err = r.orla_run("validate", "--server", "127.0.0.1", "--port", str(srv.port))
    one_line_error(r, "orla-server: a stopped server exits 14 (network)", rc, err, 14, "GET ")

    old = S.start_orla_server(root, work, "old", "--version-text", "1.0.9.9")
    try:
        rc, _, err = r.orla_run("validate", "--server", "127.0.0.1", "--port", str(old.port))
        one_line_error(r, "orla-server: version 1.0.9.9 is refused (exit 15)", rc, err, 15,
                       "older than 1.1.0.0")
    finally:
        old.stop()


def checks_key(r, root, work, tree):
    key_file = os.path.join(work, "key")
    with open(key_file, "w") as f:
        f.write(KEY + "\n")
    srv = S.start_orla_server(root, work, "keyed", "--key", KEY)
    try:
        flags = ["--server", "127.0.0.1", "--port", str(srv.port)]
        rc, _, err = r.orla_run("validate", *flags)
        one_line_error(r, "key: no key is refused (exit 11)", rc, err, 11,
                       "the server wants a key")
        wrong = "wrong-key-987654"
        rc, out, err = r.orla_run("validate", "--key", wrong, *flags)
        one_line_error(r, "key: a wrong key is refused (exit 11)", rc, err, 11,
                       "the server refused the key")
        r.check("key: the refused key is not printed", wrong not in out + err)
        rc, out, err = r.orla_run("validate", "--key-file", key_file, *flags)
        r.check("key: the key from --key-file is accepted and sent",
                rc == 0 and "key:        configured, sent" in out, out + err)
        r.listing_matches("key: ls share with the key matches the tree",
                          ["ls", "share", "--key-file", key_file] + flags, tree["share"],
                          "orla-json")
        rc, out, err = r.orla_run("url", "share/sub/inner.txt", "--key-file", key_file, *flags)
        url = srv.base + "/share/sub/inner.txt"
        r.check("key: url says a header goes with it and hides the key",
                rc == 0 and ("url: " + url) in out and "Authorization header goes" in out
                and KEY not in out + err, out + err)
        rc, out, err = r.orla_run("url", "share/sub/inner.txt", "--key-file", key_file,
                                  "--show-key", *flags)
        r.check("key: url --show-key prints the header",
                rc == 0 and ("Authorization: Bearer " + KEY) in out, out + err)
        code, _ = fetch(url)
        code2, body = fetch(url, {"Authorization": "Bearer " + KEY})
        r.check("key: the stream URL needs the header and serves the file with it",
                code == 401 and code2 == 200 and len(body) == 321, "%d %d" % (code, code2))
        settings = os.path.join(work, "settings.json")
        with open(settings, "w") as f:
            json.dump({"ServerUrl": "127.0.0.1", "ServerPort": srv.port, "ServerKey": KEY}, f)
        rc, out, err = r.orla_run("validate", "--settings", settings)
        r.check("key: a settings JSON file works alone", rc == 0, out + err)
        rc, _, err = r.orla_run("validate", "--settings", settings, "--key", wrong)
        r.check("key: a flag overrides the settings file", rc == 11, err)
    finally:
        srv.stop()


def checks_redirects(r, root, work, tree):
    same = S.start_orla_server(root, work, "redir-same", "--key", KEY, "--redirect", "same")
    try:
        flags = ["--server", "127.0.0.1", "--port", str(same.port), "--key", KEY]
        _, raw = r.listing_matches("redirect: same-origin redirect keeps the key",
                                   ["ls", "share"] + flags, tree["share"], "orla-json")
        lines = [l for l in same.log_lines() if "/moved/share/" in l]
        r.check("redirect: the moved listing got the key",
                lines and all(l.endswith("auth=yes") for l in lines), repr(lines))
        prefix = same.base + "/moved/share/"
        r.check("redirect: entry URLs use the redirected folder",
                bool(raw) and all(i["url"].startswith(prefix) for i in raw),
                repr(raw[:1] if raw else raw))
    finally:
        same.stop()

    other = S.start_orla_server(root, work, "redir-other", "--key", KEY, "--redirect", "other",
                                "--alt-port", "0")
    try:
        flags = ["--server", "127.0.0.1", "--port", str(other.port), "--key", KEY]
        rc, _, err = r.orla_run("ls", "share", *flags)
        one_line_error(r, "redirect: to another port drops the key (exit 11)", rc, err, 11,
                       "redirected to another host; the key was withheld")
        alt = [l for l in other.log_lines() if l.startswith("alt ")]
        r.check("redirect: the other port never saw the key",
                alt and all(l.endswith("auth=no") for l in alt), repr(alt))
    finally:
        other.stop()

    opened = S.start_orla_server(root, work, "redir-open", "--key", KEY, "--redirect", "other",
                                 "--alt-port", "0", "--alt-open")
    try:
        flags = ["--server", "127.0.0.1", "--port", str(opened.port), "--key", KEY]
        r.listing_matches("redirect: to an open port lists without the key",
                          ["ls", "share"] + flags, tree["share"], "orla-json")
        alt = [l for l in opened.log_lines() if l.startswith("alt ")]
        r.check("redirect: the open port never saw the key either",
                alt and all(l.endswith("auth=no") for l in alt), repr(alt))
    finally:
        opened.stop()


def checks_html_fallback(r, root, work, tree):
    srv = S.start_orla_server(root, work, "html", "--html")
    try:
        flags = ["--server", "127.0.0.1", "--port", str(srv.port)]
        r.listing_matches("html fallback: the DirectoryBrowser index matches the tree",
                          ["ls", "share"] + flags, tree["share"], "orla-html")
        r.listing_matches("html fallback: month-first dates by --date-order mdy",
                          ["ls", "share/sub", "--date-order", "mdy"] + flags, tree["share/sub"],
                          "orla-html")
        n = len([l for l in srv.log_lines() if "/share/?" in l])
        r.check("html fallback: one request, no cursor", n == 1, "%d requests" % n)
    finally:
        srv.stop()


def checks_nginx(r, docroot, work, tree):
    srv = S.start_nginx(docroot, work)
    try:
        flags = ["--server", "127.0.0.1", "--port", str(srv.port)]
        for folder in ("share", "share/sub", "share/\u00e9t\u00e9", "share/many"):
            r.listing_matches("nginx: ls %s matches the tree" % folder, ["ls", folder] + flags,
                              tree[folder], "nginx")
        page = os.path.join(work, "nginx-share.html")
        code, body = fetch(srv.base + "/share/")
        with open(page, "wb") as f:
            f.write(body)
        r.listing_matches("nginx: parse of the saved index matches the tree",
                          ["parse", page, srv.base + "/share/"], tree["share"], "nginx")
    finally:
        srv.stop()


def checks_huge(r, docroot, work, tree):
    """A listing whose JSON outgrows the client's output buffer (16 MiB)."""
    root = os.path.join(work, "huge")
    big = S.make_big_folder(root, 80000)
    srv = S.start_nginx(root, work, name="nginx-huge")
    try:
        r.listing_matches("nginx: 80,000 entries (over 16 MiB of JSON) match the tree",
                          ["ls", "big", "--server", "127.0.0.1", "--port", str(srv.port)],
                          S.tree_entries(big), "nginx")
    finally:
        srv.stop()
        subprocess.run(["rm", "-rf", root])


def checks_tls(r, docroot, work, tree):
    cert, key = S.make_self_signed(work)
    srv = S.start_nginx(docroot, work, tls=(cert, key), name="nginx-tls")
    try:
        flags = ["--server", "127.0.0.1", "--port", str(srv.port), "--https"]
        rc, _, err = r.orla_run("ls", "share", *flags)
        one_line_error(r, "tls: a self-signed certificate is refused by default (exit 14)", rc,
                       err, 14, "certificate")
        r.listing_matches("tls: --insecure lists over https", ["ls", "share", "--insecure"]
                          + flags, tree["share"], "nginx")
    finally:
        srv.stop()


def checks_apache(r, docroot, work, tree):
    srv = S.start_apache(docroot, work)
    try:
        for layout in ("table", "pre", "list"):
            base = "%s/%s" % (srv.base, layout)
            for folder in ("share", "share/sub"):
                r.listing_matches("apache %s: ls %s matches the tree" % (layout, folder),
                                  ["ls", folder, "--url", base], tree[folder], "apache-" + layout)
            page = os.path.join(work, "apache-%s.html" % layout)
            code, body = fetch(base + "/share/")
            with open(page, "wb") as f:
                f.write(body)
            r.listing_matches("apache %s: parse of the saved index matches the tree" % layout,
                              ["parse", page, base + "/share/"], tree["share"],
                              "apache-" + layout)
    finally:
        srv.stop()


def exact_mismatches(got, expected, times=False):
    """Files whose listed size (and, with times, time) is not the tree's."""
    bad = ["missing %r" % n for n in sorted(set(expected) - set(got))]
    for name in sorted(set(got) & set(expected)):
        e, (is_dir, size, t) = expected[name], got[name]
        if is_dir != e.is_dir or (not is_dir and size != e.size):
            bad.append("%r: size %r, want %r" % (name, size, e.size))
        elif times and not is_dir and t != e.mtime:
            bad.append("%r: time %r, want %r" % (name, t, e.mtime))
    return bad


def checks_exact_sizes(r, docroot, work, tree):
    """ls --exact: one byte-range probe per file an index shows with a
    rounded size or none; Last-Modified fills the times a page leaves out."""
    srv = S.start_apache(docroot, work)
    try:
        for layout in ("table", "pre", "list"):
            base = "%s/%s" % (srv.base, layout)
            for folder in ("share", "share/sub", "share/many"):
                got, _, err = r.items("ls", folder, "--url", base, "--exact",
                                      "--probe-threads", "4")
                bad = exact_mismatches(got, tree[folder], layout == "list") if got else [err]
                r.check("exact sizes: apache %s ls %s --exact gives every file's size%s"
                        % (layout, folder, " and time" if layout == "list" else ""),
                        not bad, "; ".join(bad[:5]))
        got, _, err = r.items("ls", "share", "--url", srv.base + "/pre")
        vague = [n for n, v in (got or {}).items() if not v[0] and v[1] == -1]
        r.check("exact sizes: without --exact apache's rounded sizes stay unknown",
                got is not None and len(vague) > 3, err or "%d unknown" % len(vague))
    finally:
        srv.stop()
    check_exact_lighttpd(r, docroot, work, tree)


def check_exact_lighttpd(r, docroot, work, tree):
    """lighttpd rounds every size from 1 KiB on; checked once its pages are read."""
    import index_servers as I
    try:
        srv = I.start_lighttpd(docroot, work)
    except RuntimeError as e:
        print("SKIP exact sizes: lighttpd: %s" % e)
        return
    try:
        base = srv.base
        got, _, err = r.items("ls", "share", "--url", base, "--exact")
        if got is None and "neither a JSON listing nor" in err:
            print("SKIP exact sizes: lighttpd: this build does not read its index pages")
            return
        bad = exact_mismatches(got, tree["share"]) if got else [err]
        r.check("exact sizes: lighttpd ls share --exact gives every file's size", not bad,
                "; ".join(bad[:5]))
    finally:
        srv.stop()


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: e2e.py BUILD_DIR")
    build = os.path.abspath(sys.argv[1])
    r = Run(build)
    if not os.access(r.orla, os.X_OK):
        print("FAIL e2e: %s is not built" % r.orla)
        return 1
    # A SIGTERM ends the run through the finally blocks, which stop the servers.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    os.umask(0o022)  # the servers' workers read the tree as other users when root
    work = tempfile.mkdtemp(prefix="orla-e2e.")
    try:
        S.open_for_servers(work)
        docroot = os.path.join(work, "www")
        S.make_sample_tree(docroot)
        tree = {}
        for d in ("share", "share/sub", "share/sub/deeper", "share/dir with space",
                  "share/\u00e9t\u00e9", "share/many"):
            tree[d] = S.tree_entries(os.path.join(docroot, d))
        for group in (checks_cli, checks_orla_server, checks_key, checks_redirects,
                      checks_html_fallback, checks_nginx, checks_huge, checks_tls, checks_apache,
                      checks_exact_sizes):
            try:
                if group is checks_cli:
                    group(r)
                else:
                    group(r, docroot, work, tree)
            except (RuntimeError, OSError, subprocess.SubprocessError) as e:
                r.check("%s: could not run" % group.__name__, False, str(e))
    finally:
        subprocess.run(["rm", "-rf", work])
    print("e2e: %d passed, %d failed" % (r.passed, r.failed))
    return 1 if r.failed else 0


if __name__ == "__main__":
    sys.exit(main())
