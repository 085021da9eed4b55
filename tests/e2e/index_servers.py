# SPDX-License-Identifier: MIT
"""Web servers whose directory index pages the client reads, started on
127.0.0.1 with their own configuration in a work folder.

Each start_* function takes the document root (a folder holding tree/, see
tests/fixtures/make-tree.sh), a work folder, the time zone the server runs in
and, for some, a variant, and returns a servers.Server whose stop() ends the
pid this module started. Every wait is bounded. NPM is the private npm prefix
holding http-server, serve, serve-index and express (scripts/install-index-servers.sh).

SERVERS names every page layout: key -> (start function, keyword arguments).
"""

import os
import subprocess
import sys

import servers
from servers import free_port, apache_conf_head, nginx_conf, nginx_argv

# Debian's python3, which has python3-twisted; another python3 serves http.server.
DEBIAN_PYTHON = "/usr/bin/python3" if os.path.exists("/usr/bin/python3") else sys.executable
TOMCAT_HOME = "/usr/share/tomcat10"
NPM = os.environ.get("ORLA_NPM_PREFIX", "")


class StartError(RuntimeError):
    pass


def _exe(name, *fallbacks):
    exe = servers.executable(name, *fallbacks)
    if not exe:
        raise StartError("%s is not installed" % name)
    return exe


def _launch(name, argv, port, work, tz, cwd=None, env_extra=None, timeout=20.0):
    d = os.path.join(work, name)
    os.makedirs(d, exist_ok=True)
    env = dict(os.environ, TZ=tz, LC_ALL="C.UTF-8", HOME=d)
    env.update(env_extra or {})
    try:
        srv = servers.launch(name, argv, port, d, env, timeout, cwd)
    except RuntimeError as e:
        raise StartError(str(e))
    return srv


def _dir(work, name):
    d = os.path.join(work, name)
    os.makedirs(d, exist_ok=True)
    return d


def _write(path, text):
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)


def _as_root():
    return os.geteuid() == 0


# --- Apache httpd and nginx (present for the older fixtures) ---------------

APACHE_VARIANTS = {
    "fancy": "IndexOptions FancyIndexing NameWidth=* Charset=UTF-8",
    "table": "IndexOptions FancyIndexing HTMLTable NameWidth=* Charset=UTF-8",
    "iconsarelinks-pre": "IndexOptions FancyIndexing IconsAreLinks NameWidth=* Charset=UTF-8",
    "iconsarelinks-table":
        "IndexOptions FancyIndexing HTMLTable IconsAreLinks NameWidth=* Charset=UTF-8",
    "nosort-pre": "IndexOptions FancyIndexing SuppressColumnSorting NameWidth=* Charset=UTF-8",
    "nosort-table":
        "IndexOptions FancyIndexing HTMLTable SuppressColumnSorting NameWidth=* Charset=UTF-8",
    # What the stock httpd image serves: no IndexOptions, no signature, the
    # tree itself as the document root.
    "root-list": "",
}


def start_apache(docroot, work, tz="UTC", variant="fancy"):
    exe = _exe("apache2", "/usr/sbin/apache2")
    name = "apache-" + variant
    d = _dir(work, name)
    port = free_port()
    root = os.path.join(docroot, "tree") if variant == "root-list" else docroot
    lines = apache_conf_head(d, port, ("mpm_event", "authz_core", "autoindex", "mime", "alias"))
    lines += ["ServerSignature %s" % ("Off" if variant == "root-list" else "On")]
    lines += ['DocumentRoot "%s"' % root, '<Directory "%s">' % root,
              "  Options Indexes FollowSymLinks", "  Require all granted", "</Directory>",
              "AddIconByType (TXT,/icons/text.gif) text/*", "AddIcon /icons/back.gif ..",
              "AddIcon /icons/folder.gif ^^DIRECTORY^^", "AddIcon /icons/blank.gif ^^BLANKICON^^",
              "DefaultIcon /icons/unknown.gif", APACHE_VARIANTS[variant]]
    conf = os.path.join(d, "httpd.conf")
    _write(conf, "\n".join(lines) + "\n")
    return _launch(name, [exe, "-f", conf, "-DFOREGROUND"], port, work, tz)


def start_nginx(docroot, work, tz="UTC", variant="json"):
    exe = _exe("nginx", "/usr/sbin/nginx")
    name = "nginx-" + variant
    d = _dir(work, name)
    port = free_port()
    fmt = {"json": "autoindex_format json;", "html": "autoindex_exact_size on;"}[variant]
    conf = os.path.join(d, "nginx.conf")
    _write(conf, nginx_conf(d, port, ["root %s;" % docroot, "autoindex on;", fmt],
                            connections=64))
    return _launch(name, nginx_argv(exe, d, conf), port, work, tz)


# --- Debian packages ------------------------------------------------------

LIGHTTPD_VARIANTS = {
    "": "",
    "footer": 'dir-listing.set-footer = "Shared by the living-room NAS"\n',
    "dotfiles": 'dir-listing.hide-dotfiles = "disable"\n',
    "css": 'dir-listing.external-css = "/listing.css"\n',
}


def start_lighttpd(docroot, work, tz="UTC", variant=""):
    exe = _exe("lighttpd", "/usr/sbin/lighttpd")
    name = "lighttpd" + ("-" + variant if variant else "")
    d = _dir(work, name)
    port = free_port()
    conf = os.path.join(d, "lighttpd.conf")
    _write(conf, 'server.document-root = "%s"\nserver.bind = "127.0.0.1"\nserver.port = %d\n'
           'server.errorlog = "%s/error.log"\nserver.modules = ("mod_dirlisting")\n'
           'dir-listing.activate = "enable"\ndir-listing.encoding = "utf-8"\n'
           'mimetype.assign = (".txt" => "text/plain", ".html" => "text/html")\n%s'
           % (docroot, port, d, LIGHTTPD_VARIANTS[variant]))
    return _launch(name, [exe, "-D", "-f", conf], port, work, tz)


def start_caddy(docroot, work, tz="UTC"):
    exe = _exe("caddy", "/usr/bin/caddy")
    d = _dir(work, "caddy")
    port = free_port()
    conf = os.path.join(d, "Caddyfile")
    _write(conf, "{\n\tadmin off\n\tauto_https off\n}\n"
           "http://127.0.0.1:%d {\n\tbind 127.0.0.1\n\troot * %s\n\tfile_server browse\n}\n"
           % (port, docroot))
    env = {"XDG_DATA_HOME": d, "XDG_CONFIG_HOME": d}
    return _launch("caddy", [exe, "run", "--config", conf, "--adapter", "caddyfile"], port,
                   work, tz, env_extra=env)


def start_python(docroot, work, tz="UTC"):
    port = free_port()
    return _launch("python", [DEBIAN_PYTHON, "-m", "http.server", str(port), "--bind",
                              "127.0.0.1", "--directory", docroot], port, work, tz)


GO_SERVER = """package main

import (
	"net/http"
	"os"
)

func main() {
	panic(http.ListenAndServe("127.0.0.1:"+os.Args[2], http.FileServer(http.Dir(os.Args[1]))))
}
"""


def start_go(docroot, work, tz="UTC"):
    go = _exe("go", "/usr/lib/go/bin/go")
    d = _dir(work, "go")
    src = os.path.join(d, "fileserver.go")
    exe = os.path.join(d, "fileserver")
    _write(src, GO_SERVER)
    env = dict(os.environ, GOCACHE=os.path.join(d, "cache"), GOPATH=os.path.join(d, "path"),
               GO111MODULE="off", GOFLAGS="", CGO_ENABLED="0")
    try:
        subprocess.run([go, "build", "-o", exe, src], env=env, cwd=d, check=True, timeout=240,
                       stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    except (subprocess.CalledProcessError, subprocess.TimeoutExpired) as e:
        raise StartError("go build failed: %s" % getattr(e, "stderr", e))
    port = free_port()
    return _launch("go", [exe, docroot, str(port)], port, work, tz)


def start_webfs(docroot, work, tz="UTC"):
    exe = _exe("webfsd", "/usr/bin/webfsd")
    port = free_port()
    argv = [exe, "-F", "-4", "-i", "127.0.0.1", "-p", str(port), "-r", docroot, "-n",
            "127.0.0.1"]
    if _as_root():
        argv += ["-u", "nobody", "-g", "nogroup"]
    return _launch("webfs", argv, port, work, tz)


def start_mini_httpd(docroot, work, tz="UTC"):
    exe = _exe("mini_httpd", "/usr/sbin/mini_httpd")
    d = _dir(work, "mini_httpd")
    port = free_port()
    argv = [exe, "-D", "-h", "127.0.0.1", "-p", str(port), "-d", docroot, "-l",
            os.path.join(d, "access.log"), "-T", "utf-8"]
    if _as_root():
        argv += ["-u", "nobody"]
    return _launch("mini_httpd", argv, port, work, tz)


def start_h2o(docroot, work, tz="UTC"):
    exe = _exe("h2o", "/usr/bin/h2o")
    d = _dir(work, "h2o")
    port = free_port()
    conf = os.path.join(d, "h2o.conf")
    _write(conf, "%slisten:\n  host: 127.0.0.1\n  port: %d\nerror-log: %s/error.log\n"
           "num-threads: 1\nhosts:\n  default:\n    paths:\n      /:\n"
           "        file.dir: %s\n        file.dirlisting: ON\n"
           % ("user: nobody\n" if _as_root() else "", port, d, docroot))
    return _launch("h2o", [exe, "-c", conf], port, work, tz)


TWISTED_SERVER = """import sys
from twisted.internet import reactor
from twisted.web import server, static
reactor.listenTCP(int(sys.argv[2]), server.Site(static.File(sys.argv[1])), interface="127.0.0.1")
reactor.run()
"""


def start_twisted(docroot, work, tz="UTC"):
    d = _dir(work, "twisted")
    script = os.path.join(d, "serve.py")
    _write(script, TWISTED_SERVER)
    port = free_port()
    return _launch("twisted", [DEBIAN_PYTHON, script, docroot, str(port)], port, work, tz)


def start_rclone(docroot, work, tz="UTC"):
    exe = _exe("rclone", "/usr/bin/rclone")
    d = _dir(work, "rclone")
    port = free_port()
    env = {"RCLONE_CONFIG": os.path.join(d, "rclone.conf")}
    return _launch("rclone", [exe, "serve", "http", docroot, "--addr", "127.0.0.1:%d" % port],
                   port, work, tz, env_extra=env)


TOMCAT_SERVER_XML = """<?xml version="1.0" encoding="UTF-8"?>
<Server port="-1" shutdown="SHUTDOWN">
  <Service name="Catalina">
    <Connector address="127.0.0.1" port="%d" protocol="HTTP/1.1" URIEncoding="UTF-8"/>
    <Engine name="Catalina" defaultHost="localhost">
      <Host name="localhost" appBase="%s/webapps" unpackWARs="false" autoDeploy="false">
        <Context path="" docBase="%s"/>
      </Host>
    </Engine>
  </Service>
</Server>
"""

TOMCAT_WEB_XML = """<?xml version="1.0" encoding="UTF-8"?>
<web-app xmlns="https://jakarta.ee/xml/ns/jakartaee" version="6.0">
  <servlet>
    <servlet-name>default</servlet-name>
    <servlet-class>org.apache.catalina.servlets.DefaultServlet</servlet-class>
    <init-param><param-name>listings</param-name><param-value>true</param-value></init-param>
    <load-on-startup>1</load-on-startup>
  </servlet>
  <servlet-mapping><servlet-name>default</servlet-name><url-pattern>/</url-pattern></servlet-mapping>
</web-app>
"""


def start_tomcat(docroot, work, tz="UTC"):
    java = _exe("java", "/usr/bin/java")
    if not os.path.exists(os.path.join(TOMCAT_HOME, "bin", "bootstrap.jar")):
        raise StartError("tomcat10 is not installed")
    d = _dir(work, "tomcat")
    for sub in ("conf", "logs", "temp", "webapps", "work"):
        os.makedirs(os.path.join(d, sub), exist_ok=True)
    port = free_port()
    _write(os.path.join(d, "conf", "server.xml"), TOMCAT_SERVER_XML % (port, d, docroot))
    _write(os.path.join(d, "conf", "web.xml"), TOMCAT_WEB_XML)
    cp = ":".join(os.path.join(TOMCAT_HOME, "bin", j) for j in ("bootstrap.jar",
                                                                "tomcat-juli.jar"))
    argv = [java, "-Xmx256m", "-Dcatalina.home=" + TOMCAT_HOME, "-Dcatalina.base=" + d,
            "-Djava.io.tmpdir=" + os.path.join(d, "temp"), "-Duser.timezone=" + tz,
            "-cp", cp, "org.apache.catalina.startup.Bootstrap", "start"]
    return _launch("tomcat", argv, port, work, tz, timeout=60.0)


# --- npm packages (in the private prefix NPM) -----------------------------

def _node_module(*parts):
    path = os.path.join(NPM, "node_modules", *parts)
    if not NPM or not os.path.exists(path):
        raise StartError("%s is not installed (set ORLA_NPM_PREFIX)" % parts[0])
    return path


def start_http_server(docroot, work, tz="UTC"):
    node = _exe("node", "/usr/bin/node")
    port = free_port()
    return _launch("http-server", [node, _node_module("http-server", "bin", "http-server"),
                                   docroot, "-a", "127.0.0.1", "-p", str(port), "-c-1",
                                   "--silent"], port, work, tz)


def start_serve(docroot, work, tz="UTC"):
    node = _exe("node", "/usr/bin/node")
    port = free_port()
    env = {"NO_UPDATE_CHECK": "1", "CI": "1"}
    return _launch("serve", [node, _node_module("serve", "build", "main.js"), docroot, "-l",
                             "tcp://127.0.0.1:%d" % port, "--no-clipboard",
                             "--no-port-switching"], port, work, tz, env_extra=env)


SERVE_INDEX_APP = """const path = require('path');
const express = require(path.join(process.argv[2], 'node_modules', 'express'));
const serveIndex = require(path.join(process.argv[2], 'node_modules', 'serve-index'));
const root = process.argv[3];
const app = express();
app.use('/', express.static(root), serveIndex(root, {icons: true, view: process.argv[5]}));
app.listen(Number(process.argv[4]), '127.0.0.1');
"""


def start_serve_index(docroot, work, tz="UTC", variant="tiles"):
    node = _exe("node", "/usr/bin/node")
    _node_module("serve-index")
    _node_module("express")
    name = "serve-index-" + variant
    d = _dir(work, name)
    app = os.path.join(d, "app.js")
    _write(app, SERVE_INDEX_APP)
    port = free_port()
    return _launch(name, [node, app, NPM, docroot, str(port), variant], port, work, tz)


# key -> (start function, keyword arguments); the key names the saved page.
SERVERS = {
    "apache-fancy": (start_apache, {"variant": "fancy"}),
    "apache-table": (start_apache, {"variant": "table"}),
    "apache-iconsarelinks-pre": (start_apache, {"variant": "iconsarelinks-pre"}),
    "apache-iconsarelinks-table": (start_apache, {"variant": "iconsarelinks-table"}),
    "apache-nosort-pre": (start_apache, {"variant": "nosort-pre"}),
    "apache-nosort-table": (start_apache, {"variant": "nosort-table"}),
    "apache-root-list": (start_apache, {"variant": "root-list"}),
    "nginx-json": (start_nginx, {"variant": "json"}),
    "lighttpd": (start_lighttpd, {}),
    "lighttpd-footer": (start_lighttpd, {"variant": "footer"}),
    "lighttpd-dotfiles": (start_lighttpd, {"variant": "dotfiles"}),
    "lighttpd-css": (start_lighttpd, {"variant": "css"}),
    "caddy": (start_caddy, {}),
    "python": (start_python, {}),
    "go": (start_go, {}),
    "webfs": (start_webfs, {}),
    "mini_httpd": (start_mini_httpd, {}),
    "h2o": (start_h2o, {}),
    "twisted": (start_twisted, {}),
    "rclone": (start_rclone, {}),
    "tomcat": (start_tomcat, {}),
    "http-server": (start_http_server, {}),
    "serve": (start_serve, {}),
    "serve-index-tiles": (start_serve_index, {"variant": "tiles"}),
    "serve-index-details": (start_serve_index, {"variant": "details"}),
}

# The servers that print local times without a zone, and some that state a
# zone, captured once more in this zone (page name: KEY-ny).
OTHER_TZ_PAGES = ["apache-fancy", "lighttpd", "mini_httpd", "http-server", "serve-index-details",
                  "caddy", "rclone", "webfs"]
OTHER_TZ = "America/New_York"


def start(key, docroot, work, tz="UTC"):
    fn, kw = SERVERS[key]
    return fn(docroot, work, tz=tz, **kw)


if __name__ == "__main__":
    sys.exit("a module of tests/e2e/live_servers.py and tests/fixtures/capture-servers.py")
