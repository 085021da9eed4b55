# SPDX-License-Identifier: MIT
"""Local web servers for the end-to-end checks and the peer comparison.

Starts orla-server, nginx (autoindex) and Apache httpd (mod_autoindex in three
layouts) on 127.0.0.1 with their own configuration, pid and log files in a
temporary folder, serving a generated tree; each is stopped by the pid this
module started. Also writes the trees and tells what each server's index can
show of an entry (nginx and Apache round times to the minute, Apache prints
sizes of 973 bytes and more in K/M/G units).
"""

import os
import shutil
import socket
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(os.path.dirname(HERE))
ORLA_SERVER = os.path.join(REPO, "tools", "orla-server")
APACHE_MODULES = "/usr/lib/apache2/modules"

# Names that index pages have to escape one way or another.
ODD_NAMES = [
    "a b&c.txt", "hash#tag.txt", "question?.txt", "back\\slash.txt", "it's \"quoted\".txt",
    "<angle>.txt", "percent%41.txt", "plus+semi;.txt", "\u00fcn\u00ef-\u540d\u524d.txt",
    "-dash.txt", "x" * 150 + ".txt", "trailing space .txt",
]


class Entry:
    __slots__ = ("name", "is_dir", "size", "mtime")

    def __init__(self, name, is_dir, size, mtime):
        self.name, self.is_dir, self.size, self.mtime = name, is_dir, size, mtime


def write_file(path, size, mtime):
    with open(path, "wb") as f:
        if size <= 4096:
            f.write(b"o" * size)
        else:
            f.truncate(size)  # sparse: large sizes cost no disk
    os.utime(path, (mtime, mtime))


def make_sample_tree(root):
    """The tree of the end-to-end checks; times are whole seconds, some days above 12."""
    share = os.path.join(root, "share")
    t0 = 1704191400  # 2024-01-02 10:30:00 UTC
    dirs = {
        "share": [(n, False, s) for n, s in zip(ODD_NAMES, [0, 1, 12, 972, 973, 1500, 40000,
                                                              7, 99, 5, 3, 2])]
        + [("big.bin", False, 5_000_000_000), ("sub", True, 0), ("dir with space", True, 0),
           ("\u00e9t\u00e9", True, 0)],
        "share/sub": [("inner.txt", False, 321), ("deeper", True, 0)],
        "share/sub/deeper": [("leaf.bin", False, 70_000)],
        "share/dir with space": [],
        "share/\u00e9t\u00e9": [("soleil.txt", False, 10)],
        "share/many": [("item-%03d.dat" % i, False, i * 37) for i in range(57)],
        "other": [("readme.txt", False, 42)],
    }
    dirs["share"].append(("many", True, 0))
    for i, d in enumerate(sorted(dirs, key=len, reverse=True)):
        path = os.path.join(root, d)
        os.makedirs(path, exist_ok=True)
        for j, (name, is_dir, size) in enumerate(dirs[d]):
            if not is_dir:
                write_file(os.path.join(path, name), size,
                           t0 + (i * 31 + j) * 86400 * 3 + j * 61 + 7)
    # Folder times last: creating children changed them.
    for i, d in enumerate(sorted(dirs, key=len)):
        for j, (name, is_dir, _) in enumerate(dirs[d]):
            if is_dir:
                t = t0 + (i * 17 + j) * 86400 * 5 + 1234
                os.utime(os.path.join(root, d, name), (t, t))
    return share


def make_big_folder(root, n):
    """One folder of n files (mixed names, sizes and times) for the comparison."""
    path = os.path.join(root, "big")
    os.makedirs(path, exist_ok=True)
    t0 = 1600000000
    for i in range(n):
        name = ("file %05d \u00e4 & more.bin" % i) if i % 7 == 0 else ("f-%05d.dat" % i)
        write_file(os.path.join(path, name), (i * 7919) % 3000 if i % 3 else i * 104729,
                   t0 + i * 3607)
    return path


def tree_entries(path):
    out = {}
    with os.scandir(path) as it:
        for e in it:
            st = e.stat()
            is_dir = e.is_dir()
            out[e.name] = Entry(e.name, is_dir, -1 if is_dir else st.st_size, int(st.st_mtime))
    return out


# What each kind of index shows of an entry: (size rule, time rule).
def exact_size(e):
    return e.size


def apache_size(e):
    return e.size if (not e.is_dir and e.size < 973) else -1


def no_value(e):
    return -1


def exact_time(e):
    return e.mtime


def minute_time(e):
    return e.mtime - e.mtime % 60


RULES = {
    "orla-json": (exact_size, exact_time),
    "orla-html": (exact_size, exact_time),
    "nginx": (exact_size, minute_time),
    "apache-table": (apache_size, minute_time),
    "apache-pre": (apache_size, minute_time),
    "apache-list": (no_value, no_value),
}


def compare(items, expected, rule):
    """Mismatches between listed items ({name: (is_dir, size, mtime_s)}) and the tree."""
    size_of, time_of = RULES[rule]
    bad = []
    for name in sorted(set(expected) - set(items)):
        bad.append("missing %r" % name)
    for name in sorted(set(items) - set(expected)):
        bad.append("unexpected %r" % name)
    for name in sorted(set(items) & set(expected)):
        e = expected[name]
        want = (e.is_dir, -1 if e.is_dir else size_of(e), time_of(e))
        if items[name] != want:
            bad.append("%r: got %r, want %r" % (name, items[name], want))
    return bad


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_port(port, proc, timeout=15.0):
    end = time.time() + timeout
    while time.time() < end:
        if proc.poll() is not None:
            return False
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=0.5):
                return True
        except OSError:
            time.sleep(0.05)
    return False


class Server:
    """A server process this module started; stop() ends that pid only."""

    def __init__(self, name, proc, port, extra_ports=(), log=None):
        self.name, self.proc, self.port = name, proc, port
        self.extra_ports = list(extra_ports)
        self.log = log

    scheme = "http"

    @property
    def base(self):
        return "%s://127.0.0.1:%d" % (self.scheme, self.port)

    def log_lines(self):
        if not self.log or not os.path.exists(self.log):
            return []
        with open(self.log, encoding="utf-8") as f:
            return f.read().splitlines()

    def clear_log(self):
        if self.log:
            open(self.log, "w").close()

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()


def start_orla_server(root, work, name, *args):
    log = os.path.join(work, name + ".log")
    proc = subprocess.Popen([sys.executable, ORLA_SERVER, root, "--port", "0", "--log", log]
                            + list(args), stdout=subprocess.PIPE, text=True)
    ports = []
    want = 2 if "--alt-port" in args else 1
    # The server prints its ports at once; a stuck start is ended by the timer.
    timer = threading.Timer(15, proc.kill)
    timer.start()
    try:
        while len(ports) < want:
            line = proc.stdout.readline()
            if not line:
                break
            ports.append(int(line))
    finally:
        timer.cancel()
    if len(ports) < want:
        proc.kill()
        raise RuntimeError("orla-server %s did not start" % name)
    return Server(name, proc, ports[0], ports[1:], log)


def make_self_signed(work):
    """Writes a self-signed certificate for 127.0.0.1 and its key into work;
    returns (cert, key). The key is readable by the server's worker user."""
    cert, key = os.path.join(work, "cert.pem"), os.path.join(work, "key.pem")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
                    "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1",
                    "-keyout", key, "-out", cert], check=True, capture_output=True, timeout=60)
    os.chmod(key, 0o644)
    return cert, key


def executable(name, *fallbacks):
    """The path of an installed program: found on PATH, else the first of
    fallbacks (by default /usr/sbin/NAME) that exists; None if none does."""
    for c in (shutil.which(name),) + (fallbacks or ("/usr/sbin/" + name,)):
        if c and os.path.exists(c):
            return c
    return None


def launch(name, argv, port, d, env=None, timeout=15.0, cwd=None):
    """Starts argv (in cwd, else d) with its output in d/console.log and waits
    (bounded) until it accepts connections on port; RuntimeError with the
    end of its logs if not."""
    log = open(os.path.join(d, "console.log"), "wb")
    try:
        proc = subprocess.Popen(argv, env=env, cwd=cwd or d, stdout=log, stderr=log,
                                stdin=subprocess.DEVNULL)
    except OSError as e:
        raise RuntimeError("%s did not start: %s" % (name, e))
    finally:
        log.close()
    if not wait_port(port, proc, timeout):
        if proc.poll() is None:
            proc.kill()
            proc.wait()
        tails = []
        for f in ("console.log", "error.log"):
            path = os.path.join(d, f)
            if os.path.exists(path):
                with open(path, errors="replace") as fh:
                    tails.append(fh.read()[-600:].strip())
        raise RuntimeError("%s did not start: %s" % (name, " ".join(t for t in tails if t)))
    return Server(name, proc, port)


def nginx_conf(d, port, server_lines, listen_extra="", connections=256):
    """The text of an nginx configuration that keeps its pid, logs and
    temporary files in d and serves one server on 127.0.0.1:port."""
    temps = " ".join("%s_temp_path %s/%s;" % (k, d, k)
                     for k in ("client_body", "proxy", "fastcgi", "uwsgi", "scgi"))
    return ("daemon off;\nworker_processes 1;\npid %s/nginx.pid;\n"
            "error_log %s/error.log;\nevents { worker_connections %d; }\n"
            "http {\n  access_log off;\n  %s\n  server {\n    listen 127.0.0.1:%d%s;\n"
            "%s  }\n}\n" % (d, d, connections, temps, port, listen_extra,
                             "".join("    %s\n" % l for l in server_lines)))


def nginx_argv(exe, d, conf):
    return [exe, "-e", os.path.join(d, "error.log"), "-p", d, "-c", conf]


def apache_conf_head(d, port, modules):
    """The first lines of an Apache httpd configuration that keeps its pid,
    lock and logs in d and listens on 127.0.0.1:port."""
    lines = ["ServerRoot %s" % d, "DefaultRuntimeDir %s" % d, "PidFile %s/httpd.pid" % d,
             "ErrorLog %s/error.log" % d, "LogLevel warn", "Listen 127.0.0.1:%d" % port,
             "ServerName 127.0.0.1", "TypesConfig /etc/mime.types", "Mutex file:%s" % d]
    lines += ["LoadModule %s_module %s/mod_%s.so" % (m, APACHE_MODULES, m) for m in modules]
    if os.geteuid() == 0:
        lines += ["User www-data", "Group www-data"]
    return lines


def start_nginx(docroot, work, tls=None, name="nginx"):
    """nginx with autoindex; tls=(certificate file, key file) serves https."""
    exe = executable("nginx")
    if not exe:
        raise RuntimeError("nginx is not installed")
    d = os.path.join(work, name)
    os.makedirs(d, exist_ok=True)
    port = free_port()
    conf = os.path.join(d, "nginx.conf")
    lines = ["root %s;" % docroot]
    if tls:
        lines += ["ssl_certificate %s;" % tls[0], "ssl_certificate_key %s;" % tls[1]]
    lines += ["autoindex on;"]
    with open(conf, "w") as f:
        f.write(nginx_conf(d, port, lines, " ssl" if tls else ""))
    srv = launch(name, nginx_argv(exe, d, conf), port, d)
    if tls:
        srv.scheme = "https"
    return srv


def start_apache(docroot, work, extra=()):
    """Apache with the same tree under /table/ (FancyIndexing HTMLTable),
    /pre/ (FancyIndexing) and /list/ (plain list); `extra` are more lines of
    its configuration."""
    exe = executable("apache2")
    if not exe:
        raise RuntimeError("apache2 is not installed")
    d = os.path.join(work, "apache")
    os.makedirs(d, exist_ok=True)
    port = free_port()
    conf = os.path.join(d, "httpd.conf")
    lines = apache_conf_head(d, port, ["mpm_event", "authz_core", "dir", "autoindex", "mime",
                                       "alias"])
    lines += ["DocumentRoot %s" % docroot]
    lines += ['Alias /%s/ "%s/"' % (v, docroot) for v in ("table", "pre", "list")]
    lines += ['<Directory "%s">' % docroot, "  Options Indexes", "  Require all granted",
              "</Directory>",
              "<Location /table/>",
              "  IndexOptions FancyIndexing HTMLTable NameWidth=* SuppressDescription",
              "</Location>",
              "<Location /pre/>", "  IndexOptions FancyIndexing NameWidth=* SuppressDescription",
              "</Location>",
              "<Location /list/>", "  IndexOptions -FancyIndexing", "</Location>"]
    lines += list(extra)
    with open(conf, "w") as f:
        f.write("\n".join(lines) + "\n")
    return launch("apache", [exe, "-f", conf, "-DFOREGROUND"], port, d,
                  env=dict(os.environ, TZ="UTC"))


def open_for_servers(path):
    """Worker processes of nginx and Apache run as other users when root."""
    os.chmod(path, 0o755)
