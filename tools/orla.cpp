// orla - command-line client for ORLA file servers.
//
// Loads the client library by its file name, as the player does, gives it a
// libcurl transport and runs one of its operations: validate a server, list
// shared folders or a folder, print a file's stream URL, or read an HTML
// directory index saved by the user.
#include <dlfcn.h>
#include <errno.h>
#include <limits.h>
#include <malloc.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>
#include <yyjson.h>

#include <chrono>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "curl_transport.h"
#include "orlac.h"
#include "orrch.h"

namespace {

const char k_lib_name[] = "libtarnel-lumadeck-orla-http-file-client.so";

// Exit statuses: 0 success, 1 a local failure (file, library), 2 bad usage,
// 10 + n for the library's code -n (11 refused access ... 19 buffer).
enum { EXIT_LOCAL = 1, EXIT_USAGE = 2, EXIT_CODE_BASE = 10 };

const char k_usage[] =
    "usage: orla [options] COMMAND [ARGS]\n"
    "\n"
    "commands:\n"
    "  validate            check the server and print the settings to store\n"
    "  ls [FOLDER_ID]      list the shared folders, or a folder (\"Music/Albums\")\n"
    "  url PATH            print the stream URL of a file (\"/Music/a.mp3\")\n"
    "  parse FILE URL      read an HTML directory index saved from URL (FILE - is stdin)\n"
    "\n"
    "server settings:\n"
    "  --server HOST       server address (ServerUrl)\n"
    "  --port N            server port (ServerPort)\n"
    "  --https             use https (UseHttps)\n"
    "  --url URL           a complete base URL, path included (FullUrl)\n"
    "  --key KEY           access key (ServerKey); --key-file FILE reads it from a file\n"
    "  --date-order ORDER  dmy or mdy: how numeric dates of HTML indexes are read\n"
    "  --settings FILE     a settings JSON file; the flags above override its keys\n"
    "  --insecure          do not verify TLS certificates (self-signed servers)\n"
    "\n"
    "output:\n"
    "  --json              print the library's JSON instead of a table\n"
    "  --show-key          url: print the Authorization header with the key\n"
    "  -h, --help          this text\n"
    "\n"
    "The library is loaded from $ORLA_LIB, else next to this program or in its\n"
    "parent directory, else by its file name.\n"
    "\n"
    "exit status: 0 ok, 1 local failure, 2 usage, 11 access refused, 12 not found,\n"
    "13 rate limited, 14 network, 15 protocol, 16 not supported, 18 configuration,\n"
    "19 buffer too small\n";

const char *code_name(int rc) {
  switch (rc) {
    case ORRCH_E_AUTH: return "ORRCH_E_AUTH";
    case ORRCH_E_NOTFOUND: return "ORRCH_E_NOTFOUND";
    case ORRCH_E_RATE: return "ORRCH_E_RATE";
    case ORRCH_E_NETWORK: return "ORRCH_E_NETWORK";
    case ORRCH_E_PROTOCOL: return "ORRCH_E_PROTOCOL";
    case ORRCH_E_NOTSUPPORTED: return "ORRCH_E_NOTSUPPORTED";
    case ORRCH_E_REFUSED_WRITE: return "ORRCH_E_REFUSED_WRITE";
    case ORRCH_E_CONFIG: return "ORRCH_E_CONFIG";
    case ORRCH_E_BUFFER: return "ORRCH_E_BUFFER";
    default: return "error";
  }
}

// The library's entry points, found with dlsym.
struct lib_api {
  const orrch_handler *(*get)(void);
  int (*bind_http)(const tarnel_io *, const tarnel_http *);
  const char *(*last_error)(void);
  const char *(*result_json)(void);
  int (*parse_html)(const char *, const char *);
  int (*count)(void);
  const char *(*item_json)(int);
};

struct options {
  std::string server, port, url, key, key_file, date_order, settings_file;
  bool have_server = false, have_port = false, https = false, have_url = false;
  bool have_key = false, insecure = false, json = false, show_key = false;
  std::vector<std::string> args;
};

int usage_error(const std::string &m) {
  fprintf(stderr, "orla: %s\n(orla --help for usage)\n", m.c_str());
  return EXIT_USAGE;
}

int local_error(const std::string &m) {
  fprintf(stderr, "orla: %s\n", m.c_str());
  return EXIT_LOCAL;
}

bool read_file(const std::string &path, std::string *out) {
  if (path == "-") {
    std::ostringstream ss;
    ss << std::cin.rdbuf();
    *out = ss.str();
    return true;
  }
  std::ifstream f(path, std::ios::binary);
  if (!f) return false;
  std::ostringstream ss;
  ss << f.rdbuf();
  *out = ss.str();
  return !f.bad();
}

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
  // The flat calls that only `parse` uses are looked up when it runs.
  struct {
    const char *name;
    void **slot;
    bool required;
  } syms[] = {
      {"orrch_get", reinterpret_cast<void **>(&api->get), true},
      {"orlac_bind_http", reinterpret_cast<void **>(&api->bind_http), true},
      {"orlac_last_error", reinterpret_cast<void **>(&api->last_error), true},
      {"orlac_result_json", reinterpret_cast<void **>(&api->result_json), true},
      {"orlac_parse_listing_html", reinterpret_cast<void **>(&api->parse_html), false},
      {"orlac_count", reinterpret_cast<void **>(&api->count), false},
      {"orlac_item_json", reinterpret_cast<void **>(&api->item_json), false},
  };
  for (auto &s : syms) {
    *s.slot = dlsym(h, s.name);
    if (!*s.slot && s.required) {
      *err = std::string("the library has no ") + s.name;
      return false;
    }
  }
  // No dlclose: the library has no unload step.
  return true;
}

// Reads the command line; options may come before or after the command.
int parse_args(int argc, char **argv, options *o) {
  bool opts_done = false;
  for (int i = 1; i < argc; i++) {
    std::string a = argv[i];
    if (opts_done || a.empty() || a[0] != '-' || a == "-") {
      o->args.push_back(a);
      continue;
    }
    if (a == "--") {
      opts_done = true;
      continue;
    }
    std::string val;
    bool inline_val = false;
    size_t eq = a.find('=');
    if (a.compare(0, 2, "--") == 0 && eq != std::string::npos) {
      val = a.substr(eq + 1);
      a = a.substr(0, eq);
      inline_val = true;
    }
    auto take = [&](std::string *dst) {
      if (inline_val) {
        *dst = val;
        return true;
      }
      if (i + 1 >= argc) return false;
      *dst = argv[++i];
      return true;
    };
    bool ok = true;
    if (a == "-h" || a == "--help") {
      fputs(k_usage, stdout);
      exit(0);
    } else if (a == "--server") {
      ok = take(&o->server);
      o->have_server = true;
    } else if (a == "--port") {
      ok = take(&o->port);
      o->have_port = true;
    } else if (a == "--url") {
      ok = take(&o->url);
      o->have_url = true;
    } else if (a == "--key") {
      ok = take(&o->key);
      o->have_key = true;
    } else if (a == "--key-file") {
      ok = take(&o->key_file);
    } else if (a == "--date-order") {
      ok = take(&o->date_order);
      if (ok && o->date_order != "dmy" && o->date_order != "mdy")
        return usage_error("--date-order takes dmy or mdy");
    } else if (a == "--settings") {
      ok = take(&o->settings_file);
    } else if (a == "--https" && !inline_val) {
      o->https = true;
    } else if (a == "--insecure" && !inline_val) {
      o->insecure = true;
    } else if (a == "--json" && !inline_val) {
      o->json = true;
    } else if (a == "--show-key" && !inline_val) {
      o->show_key = true;
    } else {
      return usage_error("unknown option " + a);
    }
    if (!ok) return usage_error("option " + a + " needs a value");
  }
  return 0;
}

// Builds the settings JSON: the --settings file (an object), with each key
// that a flag gives replaced.
int build_settings(const options &o, std::string *out) {
  std::string key = o.key;
  bool have_key = o.have_key;
  if (!o.key_file.empty()) {
    if (!read_file(o.key_file, &key))
      return local_error("cannot read key file " + o.key_file + ": " + strerror(errno));
    while (!key.empty() && (key.back() == '\n' || key.back() == '\r')) key.pop_back();
    have_key = true;
  }
  yyjson_mut_doc *doc = nullptr;
  if (!o.settings_file.empty()) {
    std::string text;
    if (!read_file(o.settings_file, &text))
      return local_error("cannot read settings file " + o.settings_file + ": " + strerror(errno));
    yyjson_doc *in = yyjson_read(text.data(), text.size(), 0);
    if (!in || !yyjson_is_obj(yyjson_doc_get_root(in))) {
      yyjson_doc_free(in);
      return local_error("settings file " + o.settings_file + " is not a JSON object");
    }
    doc = yyjson_doc_mut_copy(in, nullptr);
    yyjson_doc_free(in);
  } else {
    doc = yyjson_mut_doc_new(nullptr);
    if (doc) yyjson_mut_doc_set_root(doc, yyjson_mut_obj(doc));
  }
  if (!doc) return local_error("out of memory");
  yyjson_mut_val *root = yyjson_mut_doc_get_root(doc);
  auto put = [&](const char *k, const std::string &v) {
    yyjson_mut_obj_remove_key(root, k);
    yyjson_mut_obj_add_strncpy(doc, root, k, v.data(), v.size());
  };
  if (o.have_server) put("ServerUrl", o.server);
  if (o.have_port) put("ServerPort", o.port);
  if (o.have_url) put("FullUrl", o.url);
  if (have_key) put("ServerKey", key);
  if (!o.date_order.empty()) put("DateOrder", o.date_order);
  if (o.https) {
    yyjson_mut_obj_remove_key(root, "UseHttps");
    yyjson_mut_obj_add_bool(doc, root, "UseHttps", true);
  }
  size_t n = 0;
  char *text = yyjson_mut_write(doc, 0, &n);
  yyjson_mut_doc_free(doc);
  if (!text) return local_error("out of memory");
  out->assign(text, n);
  free(text);
  std::fill(key.begin(), key.end(), '\0');
  return 0;
}

int lib_failure(const lib_api &api, const char *what, int rc) {
  const char *m = api.last_error();
  fprintf(stderr, "orla: %s: %s [%s]\n", what, (m && *m) ? m : "failed", code_name(rc));
  return rc < 0 && rc >= -9 ? EXIT_CODE_BASE - rc : EXIT_LOCAL;
}

std::string json_str(const std::string &s) {
  std::string o = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      o += '\\';
      o += char(c);
    } else if (c < 0x20) {
      char b[8];
      snprintf(b, sizeof b, "\\u%04x", c);
      o += b;
    } else {
      o += char(c);
    }
  }
  return o + "\"";
}

std::string human_size(long long n) {
  if (n < 0) return "-";
  if (n < 1024) return std::to_string(n) + " B";
  static const char *units[] = {"KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
  double v = double(n);
  int u = -1;
  while (v >= 1024 && u < 5) v /= 1024, u++;
  char b[32];
  snprintf(b, sizeof b, v < 10 ? "%.1f %s" : "%.0f %s", v, units[u]);
  return b;
}

std::string iso_time(long long unix_s) {
  if (unix_s < 0) return "-";
  time_t t = time_t(unix_s);
  struct tm tm;
  if (!gmtime_r(&t, &tm)) return "-";
  char b[32];
  strftime(b, sizeof b, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return b;
}

// Names reach the terminal: C1 control characters (valid UTF-8, but read as
// commands by some terminals) and any stray control byte are shown as "?".
std::string printable(const char *s) {
  std::string o;
  for (const unsigned char *p = (const unsigned char *)s; *p; p++) {
    if (*p < 0x20 || *p == 0x7f) {
      o += '?';
    } else if (*p == 0xc2 && p[1] >= 0x80 && p[1] <= 0x9f) {
      o += '?';
      p++;
    } else {
      o += char(*p);
    }
  }
  return o;
}

void table_row(yyjson_val *it, std::string *out) {
  bool dir = yyjson_is_true(yyjson_obj_get(it, "folder"));
  yyjson_val *sz = yyjson_obj_get(it, "size");
  yyjson_val *mt = yyjson_obj_get(it, "mtime_unix");
  const char *name = yyjson_get_str(yyjson_obj_get(it, "name"));
  long long size = yyjson_is_int(sz) ? yyjson_get_sint(sz) : -1;
  long long mtime = yyjson_is_int(mt) ? yyjson_get_sint(mt) : -1;
  char b[96];
  snprintf(b, sizeof b, "%-4s  %10s  %-20s  ", dir ? "dir" : "file",
           dir ? "-" : human_size(size).c_str(), iso_time(mtime).c_str());
  *out += b;
  *out += printable(name ? name : "");
  if (dir) *out += '/';
  *out += '\n';
}

// Prints the items of a {"items":[...]} text as a table.
int print_table(const char *items_json, size_t n) {
  yyjson_doc *doc = yyjson_read(items_json, n, 0);
  yyjson_val *arr = doc ? yyjson_obj_get(yyjson_doc_get_root(doc), "items") : nullptr;
  if (!yyjson_is_arr(arr)) {
    yyjson_doc_free(doc);
    return local_error("the library answered with no items array");
  }
  std::string out;
  size_t i, max;
  yyjson_val *it;
  yyjson_arr_foreach(arr, i, max, it) table_row(it, &out);
  yyjson_doc_free(doc);
  fwrite(out.data(), 1, out.size(), stdout);
  return 0;
}

// A progress line on stderr while a listing is fetched: requests made,
// entries seen in JSON pages so far, bytes received.
class progress {
 public:
  explicit progress(curl_transport *t) : t_(t) {
    curl_transport::observer o;
    o.on_request = [this](const char *) {
      pages_++;
      show();
    };
    o.on_body = [this](const char *d, size_t n) {
      bytes_ += n;
      count_names(d, n);
      show();
    };
    t->set_observer(o);
  }
  ~progress() {
    t_->set_observer(curl_transport::observer());
    if (shown_) fputs("\r\033[K", stderr);
  }

 private:
  // Counts `"name":` in the body stream; a match may span two pieces.
  void count_names(const char *d, size_t n) {
    static const char pat[] = "\"name\":";
    for (size_t i = 0; i < n; i++) {
      char c = d[i];
      if (c == pat[state_]) {
        if (++state_ == sizeof pat - 1) entries_++, state_ = 0;
      } else {
        state_ = c == '"' ? 1 : 0;
      }
    }
  }
  void show() {
    auto now = std::chrono::steady_clock::now();
    if (shown_ && now - last_ < std::chrono::milliseconds(100)) return;
    if (!shown_ && now - start_ < std::chrono::milliseconds(300)) return;
    last_ = now;
    shown_ = true;
    char b[160];
    if (entries_)
      snprintf(b, sizeof b, "\rorla: listing... %lu page%s, %lu entries, %s\033[K", pages_,
               pages_ == 1 ? "" : "s", entries_, human_size((long long)bytes_).c_str());
    else
      snprintf(b, sizeof b, "\rorla: listing... %lu request%s, %s\033[K", pages_,
               pages_ == 1 ? "" : "s", human_size((long long)bytes_).c_str());
    fputs(b, stderr);
  }

  curl_transport *t_;
  unsigned long pages_ = 0, entries_ = 0;
  unsigned long long bytes_ = 0;
  size_t state_ = 0;
  bool shown_ = false;
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now(), last_;
};

// The {"items":[...]} text of a listing: in the output buffer when it fit,
// else rebuilt from the published result.
struct list_text {
  std::unique_ptr<char[]> buf;
  std::string spill;
  const char *p = nullptr;
  size_t n = 0;
};

// Runs list with a buffer that usually fits; when it does not, the
// published result holds the whole listing with its items as last member.
int run_list(const lib_api &api, const tarnel_io *io, const std::string &settings,
             const char *folder, list_text *out) {
  const size_t cap = size_t(16) << 20;
  out->buf.reset(new char[cap]);  // left unwritten: the library fills what it uses
  int rc = api.get()->list(io, settings.c_str(), folder, out->buf.get(), int(cap));
  if (rc == ORRCH_OK) {
    out->p = out->buf.get();
    out->n = strlen(out->p);
    return rc;
  }
  out->buf.reset();
  if (rc != ORRCH_E_BUFFER) return rc;
  const char *full = api.result_json();
  const char *at = full ? strstr(full, ",\"items\":[") : nullptr;
  if (!at) return rc;
  out->spill = "{";
  out->spill += at + 1;
  out->p = out->spill.data();
  out->n = out->spill.size();
  return ORRCH_OK;
}

int cmd_ls(const lib_api &api, curl_transport *t, const options &o, const std::string &settings) {
  if (o.args.size() > 2) return usage_error("ls takes at most one FOLDER_ID");
  const char *folder = o.args.size() == 2 ? o.args[1].c_str() : "";
  list_text items;
  int rc;
  {
    std::unique_ptr<progress> p(isatty(2) ? new progress(t) : nullptr);
    rc = run_list(api, t->io(), settings, folder, &items);
  }
  if (rc != ORRCH_OK) return lib_failure(api, "ls", rc);
  if (o.json) {
    fwrite(items.p, 1, items.n, stdout);
    fputc('\n', stdout);
    return 0;
  }
  return print_table(items.p, items.n);
}

int cmd_validate(const lib_api &api, curl_transport *t, const options &o,
                 const std::string &settings) {
  if (o.args.size() != 1) return usage_error("validate takes no argument");
  char out[16384];
  int rc = api.get()->validate(t->io(), settings.c_str(), out, int(sizeof out));
  if (rc != ORRCH_OK) return lib_failure(api, "validate", rc);
  const char *report = api.result_json();
  if (o.json) {
    printf("%s\n", report);
    return 0;
  }
  yyjson_doc *doc = yyjson_read(report, strlen(report), 0);
  yyjson_val *r = doc ? yyjson_doc_get_root(doc) : nullptr;
  auto str = [&](const char *k) {
    const char *s = yyjson_get_str(yyjson_obj_get(r, k));
    return s ? s : "?";
  };
  bool configured = yyjson_is_true(yyjson_obj_get(r, "key_configured"));
  bool sent = yyjson_is_true(yyjson_obj_get(r, "key_sent"));
  yyjson_val *folders = yyjson_obj_get(r, "folders");
  printf("server:     %s\n", str("full_url"));
  printf("version:    %s\n", str("version"));
  printf("key:        %s\n", !configured ? "none configured"
                             : sent      ? "configured, sent"
                                         : "configured, not sent");
  printf("transport:  %s\n", str("transport"));
  if (yyjson_is_int(folders))
    printf("folders:    %lld\n", (long long)yyjson_get_sint(folders));
  else
    printf("folders:    unknown (%s)\n", str("folders_error"));
  printf("settings:   %s\n", out);
  yyjson_doc_free(doc);
  return 0;
}

int cmd_url(const lib_api &api, const options &o, const std::string &settings) {
  if (o.args.size() != 2) return usage_error("url takes one PATH");
  std::string entry = "{\"path\":" + json_str(o.args[1]) + "}";
  std::vector<char> out(65536);
  int rc =
      api.get()->stream_url(nullptr, settings.c_str(), entry.c_str(), out.data(), int(out.size()));
  if (rc != ORRCH_OK) return lib_failure(api, "url", rc);
  int ret = 0;
  yyjson_doc *doc = yyjson_read(out.data(), strlen(out.data()), 0);
  yyjson_val *root = doc ? yyjson_doc_get_root(doc) : nullptr;
  const char *url = yyjson_get_str(yyjson_obj_get(root, "url"));
  const char *auth =
      yyjson_get_str(yyjson_obj_get(yyjson_obj_get(root, "headers"), "Authorization"));
  if (!url) {
    ret = local_error("the library answered with no url");
  } else if (o.json) {
    // The output object carries the key; the published report does not.
    printf("%s\n", o.show_key ? out.data() : api.result_json());
  } else {
    printf("url: %s\n", url);
    if (!auth)
      printf("authorization: none\n");
    else if (o.show_key)
      printf("Authorization: %s\n", auth);
    else
      printf("authorization: an Authorization header goes with it (--show-key prints it)\n");
  }
  yyjson_doc_free(doc);
  std::fill(out.begin(), out.end(), '\0');
  return ret;
}

int cmd_parse(const lib_api &api, const options &o) {
  if (o.args.size() != 3) return usage_error("parse takes FILE and URL");
  if (!api.parse_html || !api.count || !api.item_json)
    return local_error(
        "the library has no orlac_parse_listing_html, orlac_count or orlac_item_json");
  std::string html;
  if (!read_file(o.args[1], &html))
    return local_error("cannot read " + o.args[1] + ": " + strerror(errno));
  int n = api.parse_html(html.c_str(), o.args[2].c_str());
  if (n < 0) return lib_failure(api, "parse", n);
  std::string items = "{\"items\":[";
  for (int i = 0; i < n; i++) {
    const char *it = api.item_json(i);
    if (!it) return local_error("the library lost item " + std::to_string(i));
    if (i) items += ',';
    items += it;
  }
  items += "]}";
  if (o.json) {
    items += '\n';
    fwrite(items.data(), 1, items.size(), stdout);
    return 0;
  }
  return print_table(items.data(), items.size());
}

}  // namespace

int main(int argc, char **argv) {
  // A short-lived process that builds large listings: grow the heap in big
  // steps and keep it, rather than map, fault in and unmap each large buffer.
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, 256 << 20);
  mallopt(M_TOP_PAD, 64 << 20);
  options o;
  if (int rc = parse_args(argc, argv, &o)) return rc;
  if (o.args.empty()) return usage_error("no command given");
  const std::string &cmd = o.args[0];
  if (cmd != "validate" && cmd != "ls" && cmd != "url" && cmd != "parse")
    return usage_error("unknown command " + cmd);
  lib_api api;
  std::string err;
  if (!load_lib(&api, &err)) return local_error(err);
  if (cmd == "parse") return cmd_parse(api, o);
  std::string settings;
  if (int rc = build_settings(o, &settings)) return rc;
  if (cmd == "url") return cmd_url(api, o, settings);
  curl_transport t(o.insecure);
  int b = api.bind_http(t.io(), t.http());
  if (b != 0) return lib_failure(api, "binding the transport", b);
  int rc = cmd == "ls" ? cmd_ls(api, &t, o, settings) : cmd_validate(api, &t, o, settings);
  std::fill(settings.begin(), settings.end(), '\0');
  return rc;
}
