#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""End-to-end checks of the orla command line itself: its options and their
refusals, exit codes, output to a full disk, terminal safety, deadlines, TLS
hints, listing by URL and what it reports of dropped entries. Runs the real
binary with its libcurl transport against orla-server, nginx, Apache httpd and
small hostile servers, all on 127.0.0.1.

usage: tool_e2e.py BUILD_DIR      (one PASS/FAIL line per check; exit 1 on a failure)
"""

import json
import os
import pty
import select
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

import e2e as E
import servers as S

LIB_NAME = E.LIB_NAME
ESC = "\x1b"


class Run(E.Run):
    """The end-to-end runner, reading the tool's output as bytes so that a
    check can send stdout elsewhere (a full disk, a closed pipe)."""

    def orla_run(self, *args, stdout=None, timeout=30):
        p = subprocess.run([self.orla] + list(args), env=self.env, timeout=timeout,
                           stdout=stdout if stdout is not None else subprocess.PIPE,
                           stderr=subprocess.PIPE)
        out = p.stdout.decode("utf-8", "replace") if p.stdout is not None else ""
        return p.returncode, out, p.stderr.decode("utf-8", "replace")

    def expect(self, name, args, rc, err, out=None):
        """Runs orla; checks the exit status and the whole of stderr (and stdout)."""
        got_rc, got_out, got_err = self.orla_run(*args)
        ok = got_rc == rc and got_err == err and (out is None or got_out == out)
        return self.check(name, ok, "exit %d (want %d), stderr %r (want %r)%s" % (
            got_rc, rc, got_err, err, "" if out is None else ", stdout %r" % got_out[:300]))


class Hostile:
    """A scripted HTTP server in this process: path -> (status, headers, body,
    delay in seconds). Unknown paths answer 404. Stopped by stop()."""

    def __init__(self, routes):
        self.routes = routes
        outer = self

        class H(BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"
            timeout = 10

            def log_message(self, *a):
                pass

            def do_GET(self):
                path = self.path.split("?")[0]
                status, headers, body, delay = outer.routes.get(
                    path, (404, [], b"not found\n", 0))
                if delay:
                    time.sleep(delay)
                if isinstance(body, str):
                    body = body.encode("utf-8")
                try:
                    self.send_response(status)
                    for k, v in headers:
                        self.send_header(k, v)
                    self.send_header("Content-Length", str(len(body)))
                    self.end_headers()
                    self.wfile.write(body)
                except OSError:
                    pass

        self.srv = ThreadingHTTPServer(("127.0.0.1", 0), H)
        self.srv.daemon_threads = True
        self.port = self.srv.server_address[1]
        self.base = "http://127.0.0.1:%d" % self.port
        self.thread = threading.Thread(target=self.srv.serve_forever, daemon=True)
        self.thread.start()

    def stop(self):
        self.srv.shutdown()
        self.srv.server_close()
        self.thread.join(10)


JSON = [("Content-Type", "application/json")]


def page(items, nxt=None):
    doc = {"items": items}
    if nxt is not None:
        doc["next"] = nxt
    return json.dumps(doc)


def checks_usage(r, work):
    """Every refused value: one line naming the flag, exit 2."""
    key_empty = os.path.join(work, "key-empty")
    open(key_empty, "w").close()
    bad_json = os.path.join(work, "bad.json")
    with open(bad_json, "w") as f:
        f.write('{\n  "ServerUrl": "a",\n  oops\n}\n')
    real = os.path.join(work, "real.json")
    with open(real, "w") as f:
        f.write('{"ServerPort": 18081.5}')
    num = os.path.join(work, "num.json")
    with open(num, "w") as f:
        f.write('{"ServerUrl": 123}')
    srv = ["--server", "127.0.0.1"]
    cases = [
        (["ls", "--port", ""] + srv, 'orla: --port "" is not a port number (1-65535)'),
        (["ls", "--port", "abc"] + srv, 'orla: --port "abc" is not a port number (1-65535)'),
        (["ls", "--port", "70000"] + srv, 'orla: --port "70000" is not a port number (1-65535)'),
        (["ls", "--port=0"] + srv, 'orla: --port "0" is not a port number (1-65535)'),
        (["ls", "--url", "http://u:pw@127.0.0.1/"],
         "orla: --url: a user:password@ in the URL is not used (give the key with --key or "
         "--key-file)"),
        (["ls", "--url", "http://127.0.0.1/a?x=1"],
         "orla: --url: a ?query in the URL would be dropped; leave it out"),
        (["ls", "--url", "http://127.0.0.1/a#top"],
         "orla: --url: a #fragment in the URL would be dropped; leave it out"),
        (["ls", "--url", "ftp://127.0.0.1/"], "orla: --url must start with http:// or https://"),
        (["ls", "--url", "http://127.0.0.1"] + srv,
         "orla: --url and --server/--port name the server twice; give one of them"),
        (["ls", "--url", "http://127.0.0.1", "--port", "80"],
         "orla: --url and --server/--port name the server twice; give one of them"),
        (["ls", "--url", "http://127.0.0.1", "--https"],
         "orla: --https has no effect with --url (the URL's scheme decides)"),
        (["ls", "http://127.0.0.1/share/"] + srv,
         "orla: ls URL names the server: leave out --url, --server, --port, --https"),
        (["ls", "--key-file", key_empty] + srv, 'orla: --key-file "%s" is empty' % key_empty),
        (["ls", "--key-file", work] + srv, 'orla: --key-file "%s" is a directory, not a file'
         % work),
        (["ls", "--key-file", work + "/none"] + srv,
         'orla: --key-file "%s/none": No such file or directory' % work),
        (["ls", "--key", "  "] + srv, "orla: --key holds no key"),
        (["ls", "--settings", real], 'orla: --settings "%s": ServerPort must be a port number '
         "(1-65535)" % real),
        (["ls", "--settings", num], 'orla: --settings "%s": ServerUrl must be a string' % num),
        (["ls", "--settings", bad_json], 'orla: --settings "%s" is not JSON: line 3, column 3: '
         "unexpected character, expected a string for object key" % bad_json),
        (["ls", "--settings", work], 'orla: --settings "%s" is a directory, not a file' % work),
        (["ls", "--time-zone", "UTC"] + srv,
         'orla: --time-zone "UTC" is not Z, +HH:MM or -HH:MM'),
        (["ls", "--time-zone", "+5:30"] + srv,
         'orla: --time-zone "+5:30" is not Z, +HH:MM or -HH:MM'),
        (["ls", "--probe-threads", "0"] + srv,
         'orla: --probe-threads "0" is not a number from 1 to 16'),
        (["ls", "--probe-threads", "17"] + srv,
         'orla: --probe-threads "17" is not a number from 1 to 16'),
        (["ls", "--timeout", "0"] + srv,
         'orla: --timeout "0" is not a number of seconds (above 0, at most 86400)'),
        (["ls", "--connect-timeout", "x"] + srv,
         'orla: --connect-timeout "x" is not a number of seconds (above 0, at most 86400)'),
        (["ls", "--cacert", work + "/none"] + srv,
         'orla: --cacert "%s/none": No such file or directory' % work),
        (["ls", "--capath", key_empty] + srv, 'orla: --capath "%s" is not a directory'
         % key_empty),
        (["ls", "--exact=yes"] + srv, "orla: --exact takes no value"),
        (["ls", "--bogus"], "orla: unknown option --bogus (orla --help lists the options)"),
        (["frobnicate"], "orla: unknown command frobnicate (orla --help lists them)"),
        (["help", "frobnicate"], 'orla: no help for "frobnicate": not a command'),
        ([], "orla: no command given (orla --help lists them)"),
    ]
    for args, err in cases:
        r.expect("usage: orla %s" % " ".join(a if a else '""' for a in args), args, 2, err + "\n")


def checks_conventions(r):
    rc, out, err = r.orla_run("--version")
    lines = out.splitlines()
    r.check("--version: the tool's and the library's versions", rc == 0 and err == ""
            and len(lines) == 2 and lines[0].startswith("orla ")
            and lines[1] == "library 1.0.0 (%s)" % LIB_NAME, repr(out + err))
    _, a, _ = r.orla_run("help", "ls")
    rc, b, err = r.orla_run("ls", "--help")
    r.check("help: `orla help ls` and `orla ls --help` print the same text",
            rc == 0 and a == b and a.startswith("usage: orla ls") and err == "", repr(a[:80]))
    rc, out, _ = r.orla_run("--help")
    r.check("help: --help names the new flags", rc == 0 and all(
        f in out for f in ("--timeout", "--connect-timeout", "--cacert", "--capath",
                           "--time-zone", "--exact", "--probe-threads", "--version")))
    r.expect("messages: no server named in the user's terms (exit 18)", ["ls"], 18,
             "orla: ls: no server given: use --server HOST or --url URL\n")


def checks_full_disk(r, base_flags, work):
    """Every command that prints: a write error is one line and exit 1."""
    saved = os.path.join(work, "saved.html")
    with open(saved, "w") as f:
        f.write('<html><head><title>Index of /x/</title></head><body><h1>Index of /x/</h1>'
                '<hr><pre><a href="a.txt">a.txt</a>'
                '                 01-Feb-2024 10:00    12\n</pre><hr></body></html>')
    runs = [["ls"] + base_flags, ["ls", "share"] + base_flags, ["ls", "share", "--json"]
            + base_flags, ["validate"] + base_flags, ["url", "/share/a"] + base_flags,
            ["parse", saved, "http://127.0.0.1/x/"], ["--help"], ["--version"]]
    want = "orla: cannot write the output: No space left on device\n"
    for args in runs:
        with open("/dev/full", "w") as full:
            rc, _, err = r.orla_run(*args, stdout=full)
        r.check("full disk: orla %s exits 1 with one line" % " ".join(args[:2]),
                rc == 1 and err == want, "exit %d, stderr %r" % (rc, err))
    # A closed pipe stays quiet.
    p = subprocess.Popen([r.orla, "ls", "share"] + base_flags, env=r.env,
                         stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    p.stdout.close()
    _, err = p.communicate(timeout=30)
    r.check("closed pipe: no message", err == b"" and p.returncode in (0, -signal.SIGPIPE),
            "exit %s, stderr %r" % (p.returncode, err))


def checks_listing_by_url(r, srv, ng, ap, tree):
    """ls URL and --url with a path list the index at that URL."""
    def names(args):
        rc, out, err = r.orla_run(*(args + ["--json"]))
        if rc != 0:
            return "exit %d: %s" % (rc, err)
        return sorted(i["name"] for i in json.loads(out)["items"])

    want_sub = sorted(tree["share/sub"])
    want_share = sorted(tree["share"])
    cases = [
        ("orla-server: ls URL of a folder", ["ls", srv.base + "/share/sub/"], want_sub),
        ("orla-server: --url with a path", ["ls", "--url", srv.base + "/share/sub"], want_sub),
        ("orla-server: ls URL with %-escapes", ["ls", srv.base + "/share/%C3%A9t%C3%A9/"],
         sorted(tree["share/\u00e9t\u00e9"])),
        ("orla-server: ls URL of the root lists the shared folders", ["ls", srv.base + "/"],
         ["other", "share"]),
        ("nginx: ls URL of a folder", ["ls", ng.base + "/share/"], want_share),
        ("nginx: --url with a path", ["ls", "--url", ng.base + "/share/sub/"], want_sub),
        ("nginx: no /api/Folders: the root index", ["ls", ng.base + "/"], ["other", "share"]),
        ("nginx: --server without /api/Folders: the root index",
         ["ls", "--server", "127.0.0.1", "--port", str(ng.port)], ["other", "share"]),
        ("apache: ls URL of a folder (table layout)", ["ls", ap.base + "/table/share/sub/"],
         want_sub),
        ("apache: ls URL of a folder (list layout)", ["ls", ap.base + "/list/share/"],
         want_share),
    ]
    for name, args, want in cases:
        got = names(args)
        r.check("by URL: " + name, got == want, repr(got)[:300])
    r.expect("by URL: a bad %-escape is refused", ["ls", srv.base + "/share/%2Fx/"], 2,
             "orla: the URL's path has a bad %-escape or an encoded / or NUL\n")


def checks_blank_names(r, ng, ap, docroot):
    """Folders whose names begin or end with blanks are listed by their own index."""
    deeper = os.path.join(docroot, "share", "sub", "deeper")
    for d, f in (("trail dir ", "t.txt"), (" lead dir", "l.txt"), ("  both  ", "b.txt")):
        os.makedirs(os.path.join(deeper, d), exist_ok=True)
        with open(os.path.join(deeper, d, f), "w") as fh:
            fh.write("x")
        for name, base in (("nginx", ng.base), ("apache table", ap.base + "/table"),
                           ("apache list", ap.base + "/list")):
            rc, out, err = r.orla_run("ls", "share/sub/deeper/" + d, "--url", base, "--json")
            got = sorted(i["name"] for i in json.loads(out)["items"]) if rc == 0 else err
            r.check("blank names: %s lists %r" % (name, d), got == [f], repr(got)[:300])


def checks_file_not_folder(r, srv, ng, ap):
    for name, base in (("orla-server", srv.base), ("nginx", ng.base),
                       ("apache", ap.base + "/table")):
        r.expect("ls of a file: %s" % name, ["ls", "share/sub/inner.txt", "--url", base], 12,
                 "orla: ls: share/sub/inner.txt is a file, not a folder (orla url prints its "
                 "stream URL)\n")
    r.expect("ls of a 5 GB file is not read as a 64 MiB page",
             ["ls", "share/big.bin", "--url", srv.base], 12,
             "orla: ls: share/big.bin is a file, not a folder (orla url prints its stream URL)\n")


def checks_times(r, root, work, srv, ng):
    def time_col(args):
        rc, out, err = r.orla_run(*args)
        line = [l for l in out.splitlines() if l.endswith(" inner.txt")]
        return line[0].split()[3] if rc == 0 and line else "exit %d %s" % (rc, err)

    js = time_col(["ls", "share/sub", "--url", srv.base])
    r.check("times: a JSON listing is UTC (Z)", js == "2024-10-07T10:30:07Z", js)
    ngt = time_col(["ls", "share/sub", "--url", ng.base])
    r.check("times: an HTML index gives no zone (no Z)", ngt == "2024-10-07T10:30:00", ngt)
    ngz = time_col(["ls", "share/sub", "--url", ng.base, "--time-zone", "+00:00"])
    r.check("times: --time-zone names the zone (Z)", ngz == "2024-10-07T10:30:00Z", ngz)
    html = S.start_orla_server(root, work, "html-times", "--html")
    try:
        t = time_col(["ls", "share/sub", "--url", html.base, "--date-order", "mdy"])
        r.check("times: a DirectoryBrowser index gives no zone", t == "2024-10-07T10:30:07", t)
    finally:
        html.stop()
    for flags in (["--time-zone", "Z"], ["--time-zone", "-03:30"], ["--exact"],
                  ["--probe-threads", "16"]):
        rc, _, err = r.orla_run("ls", "share/sub", "--url", ng.base, *flags)
        r.check("flags: %s is accepted" % " ".join(flags), rc == 0, err)


def checks_dropped(r, ng):
    bad = page([{"name": "ok.txt", "kind": "file", "size": 1, "mtime_unix": 1},
                {"name": "tab\there.txt", "kind": "file"},
                {"name": "esc\u001b]0;pwned\u0007.txt", "kind": "file"},
                {"name": "link", "kind": "link"},
                {"name": "a/b", "kind": "file"},
                {"name": "..", "kind": "dir"},
                {"name": "ok.txt", "kind": "file"}])
    h = Hostile({"/api/Folders": (200, JSON, '{"f":"/f"}', 0),
                 "/f/": (200, JSON, bad, 0)})
    try:
        r.expect("dropped: refused names named with their reason, made printable",
                 ["ls", "f", "--url", h.base], 0,
                 'orla: ls: 6 entries refused: "tab?here.txt" (a control character in the '
                 'name), "esc?]0;pwned?.txt" (a control character in the name), "link" (the '
                 'kind "link"), "a/b" (a / in the name), ".." (the name ..), and 1 more '
                 '(repeated names or other)\n')
    finally:
        h.stop()
    r.expect("dropped: the links an nginx index skips are counted",
             ["ls", "share/sub", "--url", ng.base, "--json"], 0,
             "orla: ls: 1 link of the index skipped (not entries of this folder: the parent, "
             "sorting or other folders)\n")


def checks_terminal(r):
    evil = ESC + "]0;owned" + "\x07" + ESC + "[2J"
    h = Hostile({"/api/Version": (200, [], "1.1.0.0", 0),
                 "/api/Folders": (302, [("Location", "/x" + evil)], "", 0),
                 "/f/": (302, [("Location", "/x" + evil)], "", 0)})
    try:
        rc, out, err = r.orla_run("validate", "--url", h.base)
        folders = [l for l in out.splitlines() if l.startswith("folders:")]
        r.check("terminal: validate's folders line carries no escape",
                rc == 0 and len(folders) == 1 and ESC not in out + err
                and "/x?]0;owned??[2J" in folders[0], repr(out + err))
        rc, out, err = r.orla_run("ls", "f", "--url", h.base)
        r.check("terminal: a Location's escapes do not reach stderr",
                rc == 14 and ESC not in err and "\x07" not in err and "/x?]0;owned??[2J" in err,
                repr(err))
        rc, out, err = r.orla_run("validate", "--url", h.base, "--json")
        try:
            ok = rc == 0 and ESC in json.loads(out)["folders_error"]
        except (ValueError, KeyError):
            ok = False
        r.check("terminal: --json stays exact JSON (the escape kept, escaped)", ok, repr(out))
    finally:
        h.stop()


def checks_deadline(r):
    slow = page([{"name": "a", "kind": "file"}], "2")
    h = Hostile({"/api/Folders": (200, JSON, '{"f":"/f"}', 0), "/f/": (200, JSON, slow, 3),
                 "/slow/api/Version": (200, [], "1.1.0.0", 3)})
    try:
        t0 = time.monotonic()
        rc, _, err = r.orla_run("ls", "f", "--url", h.base, "--timeout", "1")
        took = time.monotonic() - t0
        r.check("deadline: --timeout 1 ends a slow listing with exit 14 and one line",
                rc == 14 and err == "orla: ls: gave up: the --timeout of 1 s passed\n"
                and took < 2.5, "exit %d after %.1f s, %r" % (rc, took, err))
        rc, _, err = r.orla_run("validate", "--url", h.base + "/slow", "--timeout", "0.5")
        r.check("deadline: validate too", rc == 14 and err ==
                "orla: validate: gave up: the --timeout of 0.5 s passed\n", repr(err))
    finally:
        h.stop()


def checks_connect_timeout(r):
    """A port whose accept queue is full drops new connections' SYNs."""
    lsock = socket.socket()
    lsock.bind(("127.0.0.1", 0))
    lsock.listen(0)
    port = lsock.getsockname()[1]
    fill = []
    try:
        for _ in range(3):
            c = socket.socket()
            c.setblocking(False)
            try:
                c.connect(("127.0.0.1", port))
            except BlockingIOError:
                pass
            fill.append(c)
        time.sleep(0.2)
        t0 = time.monotonic()
        rc, _, err = r.orla_run("validate", "--server", "127.0.0.1", "--port", str(port),
                                "--connect-timeout", "0.5")
        took = time.monotonic() - t0
        r.check("deadline: --connect-timeout 0.5 ends a connection that never opens",
                rc == 14 and len(err.splitlines()) == 1
                # curl names it either way, depending on where the wait was cut
                and ("Failed to connect" in err or "Connection timeout after" in err)
                and took < 2.5, "exit %d after %.1f s, %r" % (rc, took, err))
    finally:
        for c in fill:
            c.close()
        lsock.close()


def checks_tls(r, docroot, work, tree):
    cert, key = S.make_self_signed(work)
    capath = os.path.join(work, "capath")
    os.makedirs(capath, exist_ok=True)
    subprocess.run(["cp", cert, capath], check=True)
    subprocess.run(["openssl", "rehash", capath], check=True, capture_output=True, timeout=30)
    tls = S.start_nginx(docroot, work, tls=(cert, key), name="nginx-tls2")
    plain = None
    try:
        plain = S.start_nginx(docroot, work, name="nginx-plain2")
        flags = ["--server", "127.0.0.1", "--port", str(tls.port)]
        rc, _, err = r.orla_run("ls", "share", "--https", *flags)
        r.check("tls: the certificate error names --cacert and --capath",
                rc == 14 and len(err.splitlines()) == 1 and "--cacert FILE" in err
                and "--capath DIR" in err, repr(err))
        for how in (["--cacert", cert], ["--capath", capath]):
            rc, out, err = r.orla_run("ls", "share", "--https", "--json", *(flags + how))
            ok = rc == 0 and sorted(i["name"] for i in json.loads(out)["items"]) == sorted(
                tree["share"]) if rc == 0 else False
            r.check("tls: %s trusts the self-signed server" % how[0], ok, err)
        rc, _, err = r.orla_run("ls", "share", *flags)
        r.check("tls: plain HTTP to the TLS port says the port speaks HTTPS",
                rc == 15 and err.endswith(": HTTP 400 (the port speaks HTTPS: add --https)\n"),
                repr(err))
        rc, _, err = r.orla_run("ls", "share", "--https", "--server", "127.0.0.1", "--port",
                                str(plain.port))
        r.check("tls: https to a plain port says it does not speak TLS",
                rc == 14 and "the server does not speak TLS on this port" in err
                and len(err.splitlines()) == 1, repr(err))
    finally:
        tls.stop()
        if plain:
            plain.stop()


def checks_messages(r, root, work):
    key = "tool-e2e-key-0123"
    other = S.start_orla_server(root, work, "t-redir", "--key", key, "--redirect", "other",
                                "--alt-port", "0")
    try:
        rc, _, err = r.orla_run("ls", "share", "--url", other.base, "--key", key)
        r.check("messages: a key withheld on a redirect is said so",
                rc == 11 and err.endswith("HTTP 401 (redirected to another host; the key was "
                                          "withheld)\n") and "[ORRCH" not in err, repr(err))
    finally:
        other.stop()
    junk = os.path.join(work, "junk.html")
    with open(junk, "w") as f:
        f.write("<html><body>hello</body></html>")
    r.expect("messages: parse names the file, not a GET", ["parse", junk, "http://h/x/"], 15,
             "orla: parse: %s: the page is neither a JSON listing nor a DirectoryBrowser "
             "index\n" % junk)


def checks_out_of_memory(r, srv, work):
    """A listing the library could not copy out for the tool is reported as out of memory.

    A small library in front of the real one answers orlac_result_json as the
    library does when memory for the copy ran out; everything else is the real
    library's."""
    lib = r.env["ORLA_LIB"]
    src = os.path.join(work, "oom_front.c")
    front = os.path.join(work, "liboom_front.so")
    with open(src, "w") as f:
        f.write('const char *orlac_result_json(void) '
                '{ return "{\\"error\\":\\"out of memory\\",\\"code\\":-5}"; }\n')
    subprocess.run([os.environ.get("CC", "cc"), "-shared", "-fPIC", "-o", front, src,
                    "-Wl,--no-as-needed", lib, "-Wl,-rpath," + os.path.dirname(lib)],
                   check=True, timeout=60)
    p = subprocess.run([r.orla, "ls", "share", "--url", srv.base],
                       env=dict(r.env, ORLA_LIB=front), stdout=subprocess.PIPE,
                       stderr=subprocess.PIPE, timeout=30)
    err = p.stderr.decode(errors="replace")
    r.check("out of memory: a listing the library cannot hand over says so",
            p.returncode != 0 and err == "orla: out of memory\n" and not p.stdout, repr(err))


def checks_url_json(r, srv):
    shapes = []
    for extra in ([], ["--show-key"]):
        rc, out, _ = r.orla_run("url", "/share/a b", "--url", srv.base, "--key", "k-123456",
                                "--json", *extra)
        doc = json.loads(out) if rc == 0 else {}
        shapes.append(doc)
    ok = (sorted(shapes[0]) == sorted(shapes[1]) == ["auth_header", "headers", "url"]
          and shapes[0]["headers"] == {} and shapes[0]["auth_header"] is True
          and shapes[1]["headers"] == {"Authorization": "Bearer k-123456"}
          and shapes[0]["url"] == shapes[1]["url"] == srv.base + "/share/a%20b")
    r.check("url --json: one shape with and without --show-key", ok, repr(shapes))


def checks_interrupt(r):
    slow = page([{"name": "a", "kind": "file"}], "2")
    h = Hostile({"/api/Folders": (200, JSON, '{"f":"/f"}', 0), "/f/": (200, JSON, slow, 0.4)})
    master, slave = pty.openpty()
    p = None
    try:
        p = subprocess.Popen([r.orla, "ls", "f", "--url", h.base], env=r.env,
                             stdout=subprocess.DEVNULL, stderr=slave)
        os.close(slave)
        slave = None
        seen = b""
        deadline = time.monotonic() + 10
        while b"listing..." not in seen and time.monotonic() < deadline:
            ready, _, _ = select.select([master], [], [], 0.2)
            if ready:
                seen += os.read(master, 4096)
        p.send_signal(signal.SIGINT)
        rc = p.wait(10)
        deadline = time.monotonic() + 2
        while time.monotonic() < deadline:
            ready, _, _ = select.select([master], [], [], 0.2)
            if not ready:
                break
            try:
                chunk = os.read(master, 4096)
            except OSError:
                break
            if not chunk:
                break
            seen += chunk
        tail = seen[seen.rfind(b"listing..."):]
        r.check("Ctrl-C: the progress line is cleared, then exit 130",
                rc == 130 and b"\r\x1b[K" in tail and tail.endswith(b"orla: interrupted\r\n"),
                "exit %s, %r" % (rc, seen[-200:]))
    finally:
        if p and p.poll() is None:
            p.kill()
            p.wait()
        if slave is not None:
            os.close(slave)
        os.close(master)
        h.stop()


def checks_server(r, root, work):
    server = S.ORLA_SERVER

    def srv_run(*args):
        p = subprocess.run([sys.executable, server] + list(args), capture_output=True,
                           text=True, timeout=30)
        return p.returncode, p.stdout, p.stderr

    busy = socket.socket()
    busy.bind(("127.0.0.1", 0))
    busy.listen(1)
    port = busy.getsockname()[1]
    try:
        cases = [
            (["--port", "70000", root], "orla-server: argument --port: '70000' is not a port "
             "number (0-65535)\n"),
            (["--port", str(port), root], "orla-server: cannot listen on 127.0.0.1:%d: "
             "Address already in use\n" % port),
            (["--key-file", work + "/none", root], "orla-server: --key-file %s/none: No such "
             "file or directory\n" % work),
            ([work + "/none"], "orla-server: %s/none is not a directory\n" % work),
        ]
        for args, err in cases:
            rc, _, got = srv_run(*args)
            r.check("orla-server: %s: one line, exit 2" % " ".join(args[:2]),
                    rc == 2 and got == err, "exit %d, %r" % (rc, got))
    finally:
        busy.close()
    rc, out, _ = srv_run("--help")
    r.check("orla-server: --help shows the defaults", rc == 0 and "(default: 8080)" in out
            and "(default: 1000)" in out, out[-300:])
    # The cached listing follows the folder: added, removed and rewritten files.
    srv = S.start_orla_server(root, work, "cache", "--max-limit", "5")
    try:
        d = os.path.join(root, "share", "many")
        flags = ["ls", "share/many", "--url", srv.base, "--json"]

        def listing():
            rc, out, err = r.orla_run(*flags)
            return {i["name"]: i["size"] for i in json.loads(out)["items"]} if rc == 0 else {}

        first = listing()
        S.write_file(os.path.join(d, "zz-new.dat"), 5, 1700000000)
        os.remove(os.path.join(d, "item-000.dat"))
        with open(os.path.join(d, "item-010.dat"), "ab") as f:
            f.write(b"12345")
        second = listing()
        r.check("orla-server: the cached listing sees added, removed and rewritten files",
                len(first) == 57 and "zz-new.dat" in second and "item-000.dat" not in second
                and second["item-010.dat"] == first["item-010.dat"] + 5, repr(len(second)))
    finally:
        srv.stop()


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: tool_e2e.py BUILD_DIR")
    r = Run(os.path.abspath(sys.argv[1]))
    if not os.access(r.orla, os.X_OK):
        print("FAIL tool e2e: %s is not built" % r.orla)
        return 1
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    os.umask(0o022)
    work = tempfile.mkdtemp(prefix="orla-tool-e2e.")
    started = []
    try:
        S.open_for_servers(work)
        docroot = os.path.join(work, "www")
        S.make_sample_tree(docroot)
        tree = {d: S.tree_entries(os.path.join(docroot, d))
                for d in ("share", "share/sub", "share/\u00e9t\u00e9")}
        checks_usage(r, work)
        checks_conventions(r)
        srv = S.start_orla_server(docroot, work, "tool")
        started.append(srv)
        ng = S.start_nginx(docroot, work, name="nginx-tool")
        started.append(ng)
        ap = S.start_apache(docroot, work)
        started.append(ap)
        flags = ["--url", srv.base]
        groups = [
            lambda: checks_full_disk(r, flags, work),
            lambda: checks_listing_by_url(r, srv, ng, ap, tree),
            lambda: checks_file_not_folder(r, srv, ng, ap),
            lambda: checks_blank_names(r, ng, ap, docroot),
            lambda: checks_times(r, docroot, work, srv, ng),
            lambda: checks_dropped(r, ng),
            lambda: checks_terminal(r),
            lambda: checks_deadline(r),
            lambda: checks_connect_timeout(r),
            lambda: checks_tls(r, docroot, work, tree),
            lambda: checks_messages(r, docroot, work),
            lambda: checks_url_json(r, srv),
            lambda: checks_out_of_memory(r, srv, work),
            lambda: checks_interrupt(r),
            lambda: checks_server(r, docroot, work),
        ]
        for g in groups:
            try:
                g()
            except (RuntimeError, OSError, ValueError, subprocess.SubprocessError) as e:
                r.check("group could not run", False, repr(e))
    finally:
        for s in started:
            s.stop()
        subprocess.run(["rm", "-rf", work])
    print("tool e2e: %d passed, %d failed" % (r.passed, r.failed))
    return 1 if r.failed else 0


if __name__ == "__main__":
    sys.exit(main())
