// SPDX-License-Identifier: MIT
// orla - command-line client for ORLA file servers.
//
// Loads the client library by its file name, as the player does, gives it a
// libcurl transport and runs one of its operations: validate a server, list
// shared folders, a folder or the index at a URL, print a file's stream URL,
// or read an HTML directory index saved by the user.
#include <dlfcn.h>
#include <errno.h>
#include <limits.h>
#include <malloc.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
#include <yyjson.h>

#include <memory>
#include <string>
#include <vector>

#include "curl_transport.h"
#include "orla_args.h"
#include "orla_text.h"
#include "orla_watch.h"
#include "orlac.h"
#include "orrch.h"

extern "C" void orla_on_interrupt(int);

// Sanitizer builds check for leaks at exit: they leave main the usual way.
#if defined(__SANITIZE_ADDRESS__)
#define ORLA_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ORLA_SANITIZED 1
#endif
#endif
#ifndef ORLA_SANITIZED
#define ORLA_SANITIZED 0
#endif

namespace {

const char k_lib_name[] = "libtarnel-lumadeck-orla-http-file-client.so";
const char k_tool_version[] = "1.1.0";

// The library's entry points, found with dlsym.
struct lib_api {
  const orrch_handler *(*get)(void);
  int (*bind_http)(const tarnel_io *, const tarnel_http *);
  const char *(*last_error)(void);
  const char *(*result_json)(void);
  int (*parse_html)(const char *, const char *);
  int (*count)(void);
  const char *(*item_json)(int);
  const char *(*version)(void);
};

std::string self_dir() {
  char buf[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return ".";
  buf[n] = 0;
  char *slash = strrchr(buf, '/');
  if (!slash) return ".";
  *slash = 0;
  return buf[0] ? buf : "/";
}

bool load_lib(lib_api *api, std::string *err) {
  std::vector<std::string> tries;
  const char *env = getenv("ORLA_LIB");
  if (env && *env) {
    tries.push_back(env);
  } else {
    std::string d = self_dir();
    tries.push_back(d + "/" + k_lib_name);
    tries.push_back(d + "/../" + k_lib_name);
    tries.push_back(k_lib_name);
  }
  void *h = nullptr;
  std::string why;
  for (const auto &t : tries) {
    // A bare name goes through the dynamic linker's search; a path only when
    // the file is there, so the message names the last real failure.
    if (t.find('/') != std::string::npos && access(t.c_str(), F_OK) != 0) continue;
    h = dlopen(t.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (h) break;
    why = dlerror();
  }
  if (!h) {
    *err = std::string("cannot load ") + k_lib_name + " (set ORLA_LIB to its path)" +
           (why.empty() ? "" : ": " + why);
    return false;
  }
  struct {
    const char *name;
    void **slot;
  } syms[] = {
      {"orrch_get", reinterpret_cast<void **>(&api->get)},
      {"orlac_bind_http", reinterpret_cast<void **>(&api->bind_http)},
      {"orlac_last_error", reinterpret_cast<void **>(&api->last_error)},
      {"orlac_result_json", reinterpret_cast<void **>(&api->result_json)},
      {"orlac_parse_listing_html", reinterpret_cast<void **>(&api->parse_html)},
      {"orlac_count", reinterpret_cast<void **>(&api->count)},
      {"orlac_item_json", reinterpret_cast<void **>(&api->item_json)},
      {"orlac_version", reinterpret_cast<void **>(&api->version)},
  };
  for (auto &s : syms) {
    *s.slot = dlsym(h, s.name);
    if (!*s.slot) {
      *err = std::string("the library has no ") + s.name;
      return false;
    }
  }
  // No dlclose: the library has no unload step.
  return true;
}

void replace_all(std::string *s, const std::string &from, const std::string &to) {
  for (size_t at = 0; (at = s->find(from, at)) != std::string::npos; at += to.size())
    s->replace(at, from.size(), to);
}

// The library's message in the terms of the command line.
std::string user_terms(std::string m, const options &o) {
  if (m == "settings key ServerUrl is missing (the ORLA source needs the server address)")
    return "no server given: use --server HOST or --url URL" +
           std::string(o.settings_file.empty() ? "" : " (or ServerUrl in the settings file)");
  if (o.have_server) {
    replace_all(&m, "the port in ServerUrl", "the port in --server");
    if (m.compare(0, 10, "ServerUrl ") == 0) m = "--server " + m.substr(10);
  }
  if (o.have_url && m.compare(0, 8, "FullUrl ") == 0) m = "--url " + m.substr(8);
  replace_all(&m, "(the ServerKey was not sent)",
              "(redirected to another host; the key was withheld)");
  replace_all(&m, "(the server wants a ServerKey)", "(the server wants a key: --key-file FILE)");
  replace_all(&m, "(the server refused the ServerKey)", "(the server refused the key)");
  return m;
}

// Everything a network command shares: the options, the settings, the
// transport and what the responses told.
struct session {
  const lib_api &api;
  const options &o;
  std::string settings;
  curl_transport *t = nullptr;
  watch *w = nullptr;
};

int exit_for(int rc) { return rc < 0 && rc >= -9 ? EXIT_CODE_BASE - rc : EXIT_LOCAL; }

// Reports a failed library call in one line and returns its exit status;
// `lib` is the library's message (null: its last error now).
int lib_failure(const session &s, const char *what, int rc, const char *lib = nullptr) {
  if (s.w) s.w->clear_line();
  if (s.t && s.t->deadline_passed()) {
    char b[64];
    snprintf(b, sizeof b, "%g", s.o.timeout_s);
    fprintf(stderr, "orla: %s: gave up: the --timeout of %s s passed\n", what, b);
    return EXIT_NETWORK;
  }
  if (!lib) lib = s.api.last_error();
  std::string m = user_terms((lib && *lib) ? lib : "failed", s.o);
  if (s.w && s.w->tls_port_seen() && m.find(": HTTP 400") != std::string::npos)
    m += " (the port speaks HTTPS: add --https)";
  fprintf(stderr, "orla: %s: %s\n", what, printable(m).c_str());
  return exit_for(rc);
}

// ---------------------------------------------------------------------------
// Listings: the description (source, counts) and the items, one at a time.

// The span of the JSON value that starts at p (an object or array), or 0.
size_t value_span(const char *p, const char *end) {
  int depth = 0;
  bool in_str = false;
  for (const char *q = p; q < end; q++) {
    char c = *q;
    if (in_str) {
      if (c == '\\')
        q++;
      else if (c == '"')
        in_str = false;
    } else if (c == '"') {
      in_str = true;
    } else if (c == '{' || c == '[') {
      depth++;
    } else if (c == '}' || c == ']') {
      if (--depth == 0) return size_t(q + 1 - p);
    }
  }
  return 0;
}

struct listing {
  yyjson_doc *meta = nullptr;  // the description, without items
  // Items from a text {..."items":[...]} (the handler's published result):
  const char *items = nullptr;  // at '[' of the items member
  const char *end = nullptr;
  // or from the flat API's current listing:
  const lib_api *flat = nullptr;
  int count = 0;

  ~listing() { yyjson_doc_free(meta); }
  const char *str(const char *k) const {
    return yyjson_get_str(yyjson_obj_get(yyjson_doc_get_root(meta), k));
  }
  unsigned long long num(const char *k) const {
    yyjson_val *v = yyjson_obj_get(yyjson_doc_get_root(meta), k);
    return yyjson_is_uint(v) ? yyjson_get_uint(v) : 0;
  }
};

// Calls `f(text, n)` for each item; false when the text is not as expected.
template <class F>
bool each_item(const listing &L, F f) {
  if (L.flat) {
    for (int i = 0; i < L.count; i++) {
      const char *it = L.flat->item_json(i);
      if (!it || !f(it, strlen(it))) return it != nullptr;
    }
    return true;
  }
  const char *p = L.items + 1;
  while (p < L.end && *p != ']') {
    if (*p == ',') p++;
    size_t n = value_span(p, L.end);
    if (!n) return false;
    if (!f(p, n)) return true;
    p += n;
  }
  return p < L.end;
}

bool table_row(yyjson_val *it, bool utc, std::string *out) {
  bool dir = yyjson_is_true(yyjson_obj_get(it, "folder"));
  yyjson_val *sz = yyjson_obj_get(it, "size");
  yyjson_val *mt = yyjson_obj_get(it, "mtime_unix");
  const char *name = yyjson_get_str(yyjson_obj_get(it, "name"));
  long long size = yyjson_is_int(sz) ? yyjson_get_sint(sz) : -1;
  long long mtime = yyjson_is_int(mt) ? yyjson_get_sint(mt) : -1;
  char b[96];
  snprintf(b, sizeof b, "%-4s  %10s  %-20s  ", dir ? "dir" : "file",
           dir ? "-" : human_size(size).c_str(), iso_time(mtime, utc).c_str());
  *out += b;
  *out += printable(name ? name : "");
  if (dir) *out += '/';
  *out += '\n';
  return true;
}

// Writes the listing as a table or as {"items":[...]}; returns the exit status.
int print_listing(const listing &L, const options &o, bool zone_known) {
  if (o.json) {
    if (!L.flat) {
      out_write("{\"items\":", 9);
      out_write(L.items, size_t(L.end - L.items));
      out_write("}\n", 2);
      return out_finish();
    }
    out_text("{\"items\":[");
    bool first = true;
    each_item(L, [&](const char *p, size_t n) {
      if (!first) out_write(",", 1);
      first = false;
      return out_write(p, n);
    });
    out_text("]}\n");
    return out_finish();
  }
  const char *source = L.str("source");
  bool utc = zone_known || !source || strcmp(source, "html") != 0;
  std::string chunk;
  bool bad = false;
  bool ok = each_item(L, [&](const char *p, size_t n) {
    yyjson_doc *d = yyjson_read(p, n, 0);
    if (!d) {
      bad = true;
      return false;
    }
    table_row(yyjson_doc_get_root(d), utc, &chunk);
    yyjson_doc_free(d);
    if (chunk.size() > 65536) {
      if (!out_text(chunk)) return false;
      chunk.clear();
    }
    return true;
  });
  out_text(chunk);
  if (!ok || bad) {
    int rc = out_finish();
    return rc ? rc : local_error("the library answered with a listing it cannot read back");
  }
  return out_finish();
}

// Tells on stderr what the listing left out.
void report_dropped(const char *cmd, const listing &L, const watch *w) {
  unsigned long long rejected = L.num("rejected"), skipped = L.num("skipped");
  const char *source = L.str("source");
  bool html = source && strcmp(source, "html") == 0;
  if (rejected) {
    std::string line = std::string("orla: ") + cmd + ": " + std::to_string(rejected) +
                       (rejected == 1 ? " entry" : " entries") + " refused";
    if (html) {
      line += " (index rows with an unusable name or link, or repeated)";
    } else if (w && !w->refused().empty()) {
      const char *sep = ": ";
      for (const auto &r : w->refused()) {
        line += sep + ("\"" + r.name + "\" (" + r.why + ")");
        sep = ", ";
      }
      if (rejected > w->refused().size())
        line += ", and " + std::to_string(rejected - w->refused().size()) +
                " more (repeated names or other)";
    } else {
      line += " (unusable or repeated names)";
    }
    fprintf(stderr, "%s\n", printable(line).c_str());
  }
  if (skipped)
    fprintf(stderr,
            "orla: %s: %llu link%s of the index skipped (not entries of this folder: "
            "the parent, sorting or other folders)\n",
            cmd, skipped, skipped == 1 ? "" : "s");
}

// Reads the handler's published listing: the description and the items text.
// The message of an error envelope the library published instead of a
// result (such as "out of memory" when it could not copy the result out).
std::string published_error(const char *json) {
  yyjson_doc *d = json ? yyjson_read(json, strlen(json), 0) : nullptr;
  const char *e = yyjson_get_str(yyjson_obj_get(yyjson_doc_get_root(d), "error"));
  std::string m = e ? e : "";
  yyjson_doc_free(d);
  return m;
}

// Reads the listing the library published; false with the reason in *why.
bool take_published(const lib_api &api, listing *L, std::string *why) {
  const char *full = api.result_json();
  const char *at = full ? strstr(full, ",\"items\":[") : nullptr;
  if (!at) {
    *why = published_error(full);
    if (why->empty()) *why = "the library answered with no items array";
    return false;
  }
  L->items = at + 9;
  L->end = full + strlen(full) - 1;  // before the final '}'
  // The description ends where the items begin: closed there, it reads alone.
  std::string head(full, size_t(at - full));
  head += '}';
  yyjson_read_err err;
  L->meta = yyjson_read_opts(&head[0], head.size(), 0, nullptr, &err);
  if (!L->meta)
    *why = err.code == YYJSON_READ_ERROR_MEMORY_ALLOCATION
               ? "out of memory"
               : "the library answered with no listing description";
  return L->meta != nullptr;
}

// ---------------------------------------------------------------------------
// ls

// Percent-decodes a URL path; false for a bad escape or an encoded "/" or NUL.
bool url_path_decode(const std::string &p, std::string *out) {
  out->clear();
  for (size_t i = 0; i < p.size(); i++) {
    if (p[i] != '%') {
      *out += p[i];
      continue;
    }
    if (i + 2 >= p.size() || !isxdigit((unsigned char)p[i + 1]) ||
        !isxdigit((unsigned char)p[i + 2]))
      return false;
    char c = char(strtol(p.substr(i + 1, 2).c_str(), nullptr, 16));
    if (c == '/' || c == 0) return false;
    *out += c;
    i += 2;
  }
  return true;
}

// Splits an http(s) URL into its origin and its decoded path.
bool split_url(const std::string &url, std::string *origin, std::string *path) {
  size_t auth = url.find("://") + 3;
  size_t slash = url.find('/', auth);
  *origin = url.substr(0, slash);
  return url_path_decode(slash == std::string::npos ? "" : url.substr(slash), path);
}

// Is `folder` a file? Asks for its first byte at its stream URL.
bool is_file(session &s, const std::string &folder) {
  yyjson_mut_doc *d = yyjson_mut_doc_new(nullptr);
  yyjson_mut_val *root = yyjson_mut_obj(d);
  yyjson_mut_doc_set_root(d, root);
  yyjson_mut_obj_add_strncpy(d, root, "path", folder.data(), folder.size());
  char *entry = yyjson_mut_write(d, 0, nullptr);
  yyjson_mut_doc_free(d);
  if (!entry) return false;
  std::vector<char> out(65536);
  int rc = s.api.get()->stream_url(nullptr, s.settings.c_str(), entry, out.data(), int(out.size()));
  free(entry);
  if (rc != ORRCH_OK) return false;
  yyjson_doc *doc = yyjson_read(out.data(), strlen(out.data()), 0);
  yyjson_val *r = yyjson_doc_get_root(doc);
  const char *u = yyjson_get_str(yyjson_obj_get(r, "url"));
  std::string url = u ? u : "";
  const char *auth = yyjson_get_str(yyjson_obj_get(yyjson_obj_get(r, "headers"), "Authorization"));
  std::string auth_line = auth ? std::string("Authorization: ") + auth : "";
  yyjson_doc_free(doc);
  std::fill(out.begin(), out.end(), '\0');
  const char *lines[] = {"Range: bytes=0-0", auth_line.c_str()};
  tarnel_http_request rq = {};
  rq.struct_size = sizeof rq;
  rq.method = "GET";
  rq.url = url.c_str();
  rq.headers = lines;
  rq.header_count = auth ? 2 : 1;
  rq.timeout_ms = 5000;
  rq.on_body = [](void *, const void *, size_t) { return 1; };  // the status is enough
  long code = 0;
  char *err = nullptr;
  int r2 = s.t->http()->request(s.t->http()->ctx, &rq, &code, &err);
  free(err);
  std::fill(auth_line.begin(), auth_line.end(), '\0');
  return r2 == 0 && (code == 200 || code == 206);
}

// The root index of a server without /api/Folders, read as the flat API's
// listing.
int list_root(session &s, const std::string &base, listing *L) {
  char *body = nullptr, *err = nullptr;
  long code = 0;
  std::string url = base + "/";
  int rc = s.t->io()->http_get(s.t->io()->ctx, url.c_str(), &body, &code, &err);
  std::string why = err ? err : "transport failure";
  free(err);
  if (rc != 0 || !body) {
    free(body);
    s.w->clear_line();
    if (s.t->deadline_passed()) return lib_failure(s, "ls", ORRCH_E_NETWORK);
    fprintf(stderr, "orla: ls: GET %s: %s\n", printable(url).c_str(), printable(why).c_str());
    return EXIT_NETWORK;
  }
  if (code < 200 || code > 299) {
    free(body);
    s.w->clear_line();
    fprintf(stderr, "orla: ls: %s has no /api/Folders (HTTP 404) and its root answers HTTP %ld\n",
            printable(base).c_str(), code);
    return code == 404 || code == 410 ? EXIT_CODE_BASE + 2 : EXIT_CODE_BASE + 5;
  }
  int n = s.api.parse_html(body, url.c_str());
  free(body);
  if (n < 0) {
    s.w->clear_line();
    std::string m = s.api.last_error();
    size_t colon = m.find(": ");
    if (m.compare(0, 4, "GET ") == 0 && colon != std::string::npos) m = m.substr(colon + 2);
    fprintf(stderr, "orla: ls: %s has no /api/Folders and its root is no index: %s\n",
            printable(base).c_str(), printable(m).c_str());
    return exit_for(n);
  }
  L->flat = &s.api;
  L->count = n;
  const char *meta = s.api.result_json();
  L->meta = yyjson_read(meta, strlen(meta), 0);
  return 0;
}

bool folders_missing(const lib_api &api, int rc) {
  const char *m = api.last_error();
  if (!m || !strstr(m, "/api/Folders")) return false;
  return rc == ORRCH_E_NOTFOUND ||
         (rc == ORRCH_E_PROTOCOL && strstr(m, "is not a JSON object of shared folders"));
}

// The base URL the library would use for this listing, for the root index.
std::string base_of_settings(const session &s) {
  char out[16384];
  // The stream URL of a file at the root names the base; no request is made.
  int rc = s.api.get()->stream_url(nullptr, s.settings.c_str(), "{\"path\":\"/x/y\"}", out,
                                   int(sizeof out));
  if (rc != ORRCH_OK) return "";
  yyjson_doc *d = yyjson_read(out, strlen(out), 0);
  const char *u = yyjson_get_str(yyjson_obj_get(yyjson_doc_get_root(d), "url"));
  std::string base = u ? u : "";
  yyjson_doc_free(d);
  memset(out, 0, sizeof out);
  return base.size() > 4 ? base.substr(0, base.size() - 4) : "";
}

// Does the user name the zone of an index's times (--time-zone, TimeZone)?
bool zone_known(const session &s) {
  if (!s.o.time_zone.empty()) return true;
  yyjson_doc *d = yyjson_read(s.settings.data(), s.settings.size(), 0);
  bool known = yyjson_is_str(yyjson_obj_get(yyjson_doc_get_root(d), "TimeZone"));
  yyjson_doc_free(d);
  return known;
}

int cmd_ls(session &s) {
  const options &o = s.o;
  if (o.args.size() > 2) return usage_error("ls takes at most one FOLDER_ID or URL");
  std::string folder = o.args.size() == 2 ? o.args[1] : "";
  std::string index_url;
  if (is_http_url(folder)) {
    if (o.have_url || o.have_server || o.have_port || o.https)
      return usage_error("ls URL names the server: leave out --url, --server, --port, --https");
    if (int rc = check_user_url("ls URL", folder)) return rc;
    index_url = folder;
  } else if (o.have_url && folder.empty()) {
    index_url = o.url;
  }
  if (!index_url.empty()) {
    std::string origin;
    if (!split_url(index_url, &origin, &folder))
      return usage_error("the URL's path has a bad %-escape or an encoded / or NUL");
    // The index at the URL: the server's origin, its path as the folder.
    yyjson_doc *d = yyjson_read(s.settings.data(), s.settings.size(), 0);
    yyjson_mut_doc *m = yyjson_doc_mut_copy(d, nullptr);
    yyjson_doc_free(d);
    yyjson_mut_val *root = yyjson_mut_doc_get_root(m);
    yyjson_mut_obj_remove_key(root, "FullUrl");
    yyjson_mut_obj_add_strncpy(m, root, "FullUrl", origin.data(), origin.size());
    char *text = yyjson_mut_write(m, 0, nullptr);
    yyjson_mut_doc_free(m);
    if (!text) return local_error("out of memory");
    std::fill(s.settings.begin(), s.settings.end(), '\0');
    s.settings = text;
    free(text);
  }
  listing L;
  int rc;
  // Handed over once: with no output buffer offered the library answers
  // "buffer too small" and its published result holds the whole listing,
  // which is read in place.
  rc = s.api.get()->list(s.t->io(), s.settings.c_str(), folder.c_str(), nullptr, 0);
  // The listing record the library built is freed by now: give its memory
  // back before the published text is read.
  malloc_trim(0);
  std::string msg = rc == ORRCH_E_BUFFER ? "" : s.api.last_error();
  if (rc == ORRCH_E_BUFFER) {
    std::string why;
    if (!take_published(s.api, &L, &why)) {
      s.w->clear_line();
      return local_error(why);
    }
  } else if (rc != ORRCH_OK && folder.find_first_not_of('/') == std::string::npos &&
             folders_missing(s.api, rc)) {
    std::string base = base_of_settings(s);
    if (base.empty()) return lib_failure(s, "ls", rc, msg.c_str());
    if (int r = list_root(s, base, &L)) return r;
  } else if (rc != ORRCH_OK) {
    if ((rc == ORRCH_E_NOTFOUND || rc == ORRCH_E_PROTOCOL) && !s.t->deadline_passed() &&
        !folder.empty()) {
      if (is_file(s, folder)) {
        s.w->clear_line();
        fprintf(stderr, "orla: ls: %s is a file, not a folder (orla url prints its stream URL)\n",
                printable(folder).c_str());
        return EXIT_CODE_BASE - ORRCH_E_NOTFOUND;
      }
    }
    return lib_failure(s, "ls", rc, msg.c_str());
  }
  s.w->clear_line();
  if (!L.meta) return local_error("the library answered with no listing description");
  report_dropped("ls", L, s.w);
  return print_listing(L, o, zone_known(s));
}

// ---------------------------------------------------------------------------
// validate, url, parse

int cmd_validate(session &s) {
  const options &o = s.o;
  if (o.args.size() != 1) return usage_error("validate takes no argument");
  char out[16384];
  int rc = s.api.get()->validate(s.t->io(), s.settings.c_str(), out, int(sizeof out));
  s.w->clear_line();
  if (rc != ORRCH_OK) return lib_failure(s, "validate", rc);
  const char *report = s.api.result_json();
  if (o.json) {
    out_text(report);
    out_text("\n");
    return out_finish();
  }
  yyjson_doc *doc = yyjson_read(report, strlen(report), 0);
  yyjson_val *r = doc ? yyjson_doc_get_root(doc) : nullptr;
  auto str = [&](const char *k) {
    const char *v = yyjson_get_str(yyjson_obj_get(r, k));
    return printable(v ? v : "?");
  };
  bool configured = yyjson_is_true(yyjson_obj_get(r, "key_configured"));
  bool sent = yyjson_is_true(yyjson_obj_get(r, "key_sent"));
  yyjson_val *folders = yyjson_obj_get(r, "folders");
  std::string text = "server:     " + str("full_url") + "\nversion:    " + str("version") +
                     "\nkey:        " +
                     (!configured ? "none configured"
                      : sent      ? "configured, sent"
                                  : "configured, not sent") +
                     "\ntransport:  " + str("transport") + "\n";
  if (yyjson_is_int(folders))
    text += "folders:    " + std::to_string(yyjson_get_sint(folders)) + "\n";
  else
    text += "folders:    unknown (" + printable(user_terms(str("folders_error"), o)) + ")\n";
  text += "settings:   " + printable(out) + "\n";
  yyjson_doc_free(doc);
  out_text(text);
  return out_finish();
}

int cmd_url(session &s) {
  const options &o = s.o;
  if (o.args.size() != 2) return usage_error("url takes one PATH");
  yyjson_mut_doc *d = yyjson_mut_doc_new(nullptr);
  yyjson_mut_val *root = yyjson_mut_obj(d);
  yyjson_mut_doc_set_root(d, root);
  yyjson_mut_obj_add_strncpy(d, root, "path", o.args[1].data(), o.args[1].size());
  char *entry = yyjson_mut_write(d, 0, nullptr);
  yyjson_mut_doc_free(d);
  if (!entry) return local_error("out of memory");
  std::vector<char> out(65536);
  int rc = s.api.get()->stream_url(nullptr, s.settings.c_str(), entry, out.data(), int(out.size()));
  free(entry);
  if (rc != ORRCH_OK) return lib_failure(s, "url", rc);
  int ret = 0;
  yyjson_doc *doc = yyjson_read(out.data(), strlen(out.data()), 0);
  yyjson_val *r = doc ? yyjson_doc_get_root(doc) : nullptr;
  yyjson_val *url = yyjson_obj_get(r, "url");
  yyjson_val *auth = yyjson_obj_get(yyjson_obj_get(r, "headers"), "Authorization");
  if (!yyjson_is_str(url)) {
    ret = local_error("the library answered with no url");
  } else if (o.json) {
    // One shape: the headers object holds the key only with --show-key.
    yyjson_mut_doc *j = yyjson_mut_doc_new(nullptr);
    yyjson_mut_val *jr = yyjson_mut_obj(j);
    yyjson_mut_doc_set_root(j, jr);
    yyjson_mut_obj_add_val(j, jr, "url", yyjson_val_mut_copy(j, url));
    yyjson_mut_obj_add_bool(j, jr, "auth_header", auth != nullptr);
    yyjson_mut_val *h = yyjson_mut_obj(j);
    if (auth && o.show_key)
      yyjson_mut_obj_add_val(j, h, "Authorization", yyjson_val_mut_copy(j, auth));
    yyjson_mut_obj_add_val(j, jr, "headers", h);
    size_t n = 0;
    char *text = yyjson_mut_write(j, 0, &n);
    yyjson_mut_doc_free(j);
    if (!text) {
      ret = local_error("out of memory");
    } else {
      out_write(text, n);
      out_text("\n");
      memset(text, 0, n);
      free(text);
      ret = out_finish();
    }
  } else {
    std::string text = "url: " + printable(yyjson_get_str(url)) + "\n";
    if (!auth)
      text += "authorization: none\n";
    else if (o.show_key)
      text += "Authorization: " + printable(yyjson_get_str(auth)) + "\n";
    else
      text += "authorization: an Authorization header goes with it (--show-key prints it)\n";
    out_text(text);
    std::fill(text.begin(), text.end(), '\0');
    ret = out_finish();
  }
  yyjson_doc_free(doc);
  std::fill(out.begin(), out.end(), '\0');
  return ret;
}

int cmd_parse(session &s) {
  const options &o = s.o;
  if (o.args.size() != 3) return usage_error("parse takes FILE and URL");
  std::string html;
  int err = 0;
  if (!read_file(o.args[1], &html, &err))
    return usage_error("parse: cannot read " + o.args[1] + ": " + strerror(err));
  int n = s.api.parse_html(html.c_str(), o.args[2].c_str());
  if (n < 0) {
    // No request was made: the message names the file, not a GET.
    std::string m = s.api.last_error();
    size_t colon = m.find(": ");
    if (m.compare(0, 4, "GET ") == 0 && colon != std::string::npos) m = m.substr(colon + 2);
    fprintf(stderr, "orla: parse: %s: %s\n", printable(o.args[1]).c_str(), printable(m).c_str());
    return exit_for(n);
  }
  listing L;
  L.flat = &s.api;
  L.count = n;
  const char *meta = s.api.result_json();
  L.meta = yyjson_read(meta, strlen(meta), 0);
  if (!L.meta) return local_error("the library answered with no listing description");
  report_dropped("parse", L, nullptr);
  return print_listing(L, o, zone_known(s));
}

int print_version(const lib_api *api) {
  std::string text = std::string("orla ") + k_tool_version + "\n";
  if (api)
    text += std::string("library ") + printable(api->version()) + " (" + k_lib_name + ")\n";
  else
    text += std::string("library: not loaded (") + k_lib_name + " not found; set ORLA_LIB)\n";
  out_text(text);
  return out_finish();
}

// Ends the process with `rc` once what was written is flushed: the
// connections, the published listing and the heap go with the process rather
// than being released piece by piece. Returns in sanitizer builds.
void exit_now(int rc) {
  if (ORLA_SANITIZED) return;
  fflush(nullptr);
  _exit(rc);
}

}  // namespace

int main(int argc, char **argv) {
  // A short-lived process that builds large listings: grow the heap in big
  // steps and keep it, rather than map, fault in and unmap each large buffer.
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, 256 << 20);
  mallopt(M_TOP_PAD, 64 << 20);
  options o;
  int prc = parse_args(argc, argv, &o);
  if (prc >= 0) return prc;
  if (o.args.empty()) return usage_error("no command given (orla --help lists them)");
  const std::string &cmd = o.args[0];
  lib_api api;
  std::string err;
  bool loaded = load_lib(&api, &err);
  if (cmd == "--version") return print_version(loaded ? &api : nullptr);
  if (cmd != "validate" && cmd != "ls" && cmd != "url" && cmd != "parse")
    return usage_error("unknown command " + cmd + " (orla --help lists them)");
  if (!loaded) return local_error(err);
  session s{api, o, std::string()};
  if (cmd == "parse") return cmd_parse(s);
  if (int rc = build_settings(o, &s.settings)) return rc;
  int rc;
  if (cmd == "url") {
    rc = cmd_url(s);
  } else {
    curl_transport::options to;
    to.insecure = o.insecure;
    to.cacert = o.cacert;
    to.capath = o.capath;
    to.connect_timeout_ms = long(o.connect_timeout_s * 1000);
    to.has_deadline = true;
    to.deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(long(o.timeout_s * 1000));
    curl_transport t(to);
    int b = api.bind_http(t.io(), t.http());
    if (b != 0) return lib_failure(s, "binding the transport", b);
    watch w(&t, isatty(2) != 0);
    s.t = &t;
    s.w = &w;
    signal(SIGINT, orla_on_interrupt);
    rc = cmd == "ls" ? cmd_ls(s) : cmd_validate(s);
    signal(SIGINT, SIG_DFL);
    w.clear_line();
    std::fill(s.settings.begin(), s.settings.end(), '\0');
    exit_now(rc);
  }
  std::fill(s.settings.begin(), s.settings.end(), '\0');
  return rc;
}
