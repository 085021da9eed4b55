// SPDX-License-Identifier: MIT
// orla_args.cpp - the command line of orla (see orla_args.h).
#include "orla_args.h"

#include <errno.h>
#include <fcntl.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>
#include <yyjson.h>

#include <algorithm>

#include "orla_text.h"

namespace {

// Turns orla's argument list into an options struct, and that struct into one settings JSON text.
// parse_args comes first: two tables tell it which options are switches and which take a value,
// values are checked as they are read, and help is answered on the spot. build_settings then
// starts from the --settings file, or an empty object, and lays the flags over it, so a flag wins
// over the file. The checks return 0 to go on, or an exit status once one line has gone to stderr,
// and callers pass that status up unchanged. parse_args uses -1 for going on, because 0 already
// means that help was printed.
const char k_usage[] =
    "usage: orla [options] COMMAND [ARGS]\n"
    "\n"
    "commands:\n"
    "  validate            check the server and print the settings to store\n"
    "  ls [FOLDER_ID]      list the shared folders, or a folder (\"Music/Albums\")\n"
    "  ls URL              list the index at an http(s) URL (ORLA or plain web server)\n"
    "  url PATH            print the stream URL of a file (\"/Music/a.mp3\")\n"
    "  parse FILE URL      read an HTML directory index saved from URL (FILE - is stdin)\n"
    "  help [COMMAND]      this text, or the help of one command\n"
    "\n"
    "server settings:\n"
    "  --server HOST       server address\n"
    "  --port N            server port (1-65535; default 80, 443 with --https)\n"
    "  --https             use https\n"
    "  --url URL           a complete base URL, path included (not with --server/--port)\n"
    "  --key KEY           access key; --key-file FILE reads it from a file\n"
    "  --date-order ORDER  dmy or mdy: how numeric dates of HTML indexes are read\n"
    "  --time-zone ZONE    Z, +HH:MM or -HH:MM: the zone of an HTML index's times\n"
    "  --exact             ask for exact sizes where an index rounds them\n"
    "  --probe-threads N   requests at once for --exact (1-16)\n"
    "  --settings FILE     a settings JSON file; the flags above override its keys\n"
    "\n"
    "network:\n"
    "  --timeout SECONDS   give up on the whole command after this (default 300)\n"
    "  --connect-timeout SECONDS\n"
    "                      give up on one connection after this (default 30)\n"
    "  --cacert FILE       trust the certificates in FILE (self-signed servers)\n"
    "  --capath DIR        trust the certificates in DIR\n"
    "  --insecure          do not verify TLS certificates at all\n"
    "\n"
    "output:\n"
    "  --json              print the library's JSON instead of a table\n"
    "  --show-key          url: print the Authorization header with the key\n"
    "  -h, --help          this text (orla COMMAND --help: one command)\n"
    "  --version           the versions of orla and of the library\n"
    "\n"
    "The library is loaded from $ORLA_LIB, else next to this program or in its\n"
    "parent directory, else by its file name.\n"
    "\n"
    "exit status: 0 ok, 1 local failure, 2 usage, 11 access refused, 12 not found,\n"
    "13 rate limited, 14 network or --timeout passed, 15 protocol, 16 not supported,\n"
    "18 configuration, 19 buffer too small, 130 interrupted\n";

struct command_help {
  const char *name, *text;
};

// print_help searches this table by exact name, so a command without an entry here is reported as
// "not a command" when its help is asked for.
const command_help k_help[] = {
    {"validate",
     "usage: orla validate (--server HOST [--port N] [--https] | --url URL) [--key-file FILE]\n"
     "\n"
     "Checks that the server is ORLA 1.1.0.0 or later, tells whether the key was\n"
     "sent and how many shared folders it offers, and prints the settings to\n"
     "store. --json prints the library's report.\n"},
    {"ls",
     "usage: orla ls [FOLDER_ID] (--server HOST [--port N] [--https] | --url URL)\n"
     "       orla ls URL\n"
     "\n"
     "Without FOLDER_ID, lists the shared folders (a server without /api/Folders:\n"
     "its root index). FOLDER_ID is a path such as Music/Albums. With an http(s)\n"
     "URL as the argument, or --url with a path and no FOLDER_ID, lists the index\n"
     "at that URL, from an ORLA server or a plain web server (nginx, Apache httpd,\n"
     "ASP.NET DirectoryBrowser).\n"
     "\n"
     "The table shows kind, size, time and name. Times of JSON listings are UTC\n"
     "(a Z follows); times of HTML indexes have no zone unless --time-zone names\n"
     "it. Entries the library refused or skipped are reported on stderr.\n"
     "--json prints {\"items\":[...]} exactly as the library wrote it.\n"},
    {"url",
     "usage: orla url PATH (--server HOST [--port N] [--https] | --url URL) [--show-key]\n"
     "\n"
     "Prints the stream URL of the file PATH (\"/Music/a.mp3\") and whether an\n"
     "Authorization header goes with it; --show-key prints the header. No request\n"
     "is made. --json prints {\"url\":...,\"auth_header\":...,\"headers\":{...}}; the\n"
     "headers object is empty unless --show-key is given.\n"},
    {"parse",
     "usage: orla parse FILE URL\n"
     "\n"
     "Reads an HTML directory index saved from URL (FILE - reads stdin) and prints\n"
     "its entries as ls does. No request is made.\n"},
    {"help", "usage: orla help [COMMAND]\n"},
};

// Reads a number of seconds: positive, finite, at most a day.
bool seconds(const std::string &v, double *out) {
  if (v.empty()) return false;
  char *end = nullptr;
  errno = 0;
  double d = strtod(v.c_str(), &end);
  // *end must be the terminator, so "5s" fails. !(d > 0) is written that way round so that NaN
  // fails too, which d <= 0 would let through. An empty string is refused earlier because strtod
  // would leave end on its terminator and look like a full parse.
  if (errno || *end || !(d > 0) || d > 86400 || !isfinite(d)) return false;
  *out = d;
  return true;
}

// The empty test is needed because all_of is true for an empty range.
bool all_digits(const std::string &v) {
  return !v.empty() && std::all_of(v.begin(), v.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The length is tested before atol runs, so at most 99999 is converted and nothing can overflow.
// Leading zeros count towards the five characters: "00080" passes and "000080" does not.
bool port_ok(const std::string &v) {
  return all_digits(v) && v.size() <= 5 && atol(v.c_str()) >= 1 && atol(v.c_str()) <= 65535;
}

// Length and punctuation are settled first, so both substr calls stay in range. For "+05:30" the
// hours are characters 1-2 ("05") and the minutes characters 4-5 ("30"). Hours go up to 14 and
// minutes up to 59, tested separately, so "+14:59" passes.
bool zone_ok(const std::string &z) {
  if (z == "Z") return true;
  if (z.size() != 6 || (z[0] != '+' && z[0] != '-') || z[3] != ':') return false;
  if (!all_digits(z.substr(1, 2)) || !all_digits(z.substr(4, 2))) return false;
  return atoi(z.substr(1, 2).c_str()) <= 14 && atoi(z.substr(4, 2).c_str()) <= 59;
}

std::string quoted(const std::string &v) { return "\"" + printable(v) + "\""; }

// Checks one option's value; returns 0 or the usage status.
int check_value(const std::string &flag, const std::string &v, options *o) {
  if (flag == "--port") {
    if (!port_ok(v)) return usage_error("--port " + quoted(v) + " is not a port number (1-65535)");
  } else if (flag == "--server") {
    if (v.find_first_not_of(" \t") == std::string::npos)
      return usage_error("--server needs a host name or address");
  } else if (flag == "--date-order") {
    if (v != "dmy" && v != "mdy") return usage_error("--date-order takes dmy or mdy");
  } else if (flag == "--time-zone") {
    if (!zone_ok(v)) return usage_error("--time-zone " + quoted(v) + " is not Z, +HH:MM or -HH:MM");
  } else if (flag == "--probe-threads") {
    // The two-digit limit comes before atoi, so a long run of digits never reaches the conversion.
    if (!all_digits(v) || v.size() > 2 || atoi(v.c_str()) < 1 || atoi(v.c_str()) > 16)
      return usage_error("--probe-threads " + quoted(v) + " is not a number from 1 to 16");
    o->probe_threads = atoi(v.c_str());
  } else if (flag == "--timeout" || flag == "--connect-timeout") {
    // seconds writes through dst only on success, so a refused value leaves the default in place.
    double *dst = flag == "--timeout" ? &o->timeout_s : &o->connect_timeout_s;
    if (!seconds(v, dst))
      return usage_error(flag + " " + quoted(v) + " is not a number of seconds (above 0, " +
                         "at most 86400)");
  }
  return 0;
}

// Ties an option name to the members of options that receive it. A null dst means check_value has
// already stored the value as a number. A null have means that an empty string stands for "not
// given"; the options with a have member can tell an empty value from an absent one, as in --key
// "".
struct value_flag {
  const char *name;
  std::string options::*dst;
  bool options::*have;
};

const value_flag k_value_flags[] = {
    {"--server", &options::server, &options::have_server},
    {"--port", &options::port, &options::have_port},
    {"--url", &options::url, &options::have_url},
    {"--key", &options::key, &options::have_key},
    {"--key-file", &options::key_file, nullptr},
    {"--date-order", &options::date_order, nullptr},
    {"--time-zone", &options::time_zone, nullptr},
    {"--settings", &options::settings_file, nullptr},
    {"--cacert", &options::cacert, nullptr},
    {"--capath", &options::capath, nullptr},
    {"--probe-threads", nullptr, nullptr},
    {"--timeout", nullptr, nullptr},
    {"--connect-timeout", nullptr, nullptr},
};

struct switch_flag {
  const char *name;
  bool options::*dst;
};

const switch_flag k_switches[] = {
    {"--https", &options::https}, {"--insecure", &options::insecure},
    {"--json", &options::json},   {"--show-key", &options::show_key},
    {"--exact", &options::exact},
};

// Reads a whole file that a flag names; refuses a directory, a missing or
// unreadable file and (with `nonempty`) an empty one, naming the flag.
int read_flag_file(const std::string &flag, const std::string &path, bool nonempty,
                   std::string *out) {
  std::string what = flag + " " + quoted(path);
  struct stat st;
  // Only a directory is refused here. When stat itself fails, the code goes on so that read_file
  // reports the reason through errno. "-" skips the test because read_file takes it as stdin, not
  // as a file name.
  if (path != "-" && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
    return usage_error(what + " is a directory, not a file");
  int err = 0;
  if (!read_file(path, out, &err)) return usage_error(what + ": " + strerror(err));
  if (nonempty && out->empty()) return usage_error(what + " is empty");
  return 0;
}

// Line and column (from 1) of byte `pos` of `text`.
void line_col(const std::string &text, size_t pos, size_t *line, size_t *col) {
  *line = 1;
  *col = 1;
  for (size_t i = 0; i < pos && i < text.size(); i++) {
    if (text[i] == '\n') {
      ++*line;
      *col = 1;
    } else {
      ++*col;
    }
  }
}

// The types the settings keys must have; others pass through unread.
int check_settings_keys(const std::string &file, yyjson_val *root) {
  std::string where = "--settings " + quoted(file) + ": ";
  auto bad = [&](const char *k, const char *want) {
    return usage_error(where + k + " must be " + want);
  };
  struct str_key {
    const char *k;
  };
  // yyjson_obj_get gives a null pointer for an absent key, which is accepted like a JSON null.
  // Only a value of another type is an error.
  for (const char *k : {"ServerUrl", "FullUrl", "ServerKey", "DateOrder", "TimeZone"}) {
    yyjson_val *v = yyjson_obj_get(root, k);
    if (v && !yyjson_is_str(v) && !yyjson_is_null(v)) return bad(k, "a string");
  }
  yyjson_val *port = yyjson_obj_get(root, "ServerPort");
  if (port && !yyjson_is_null(port)) {
    // Both 8080 and "8080" are accepted, and build_settings itself writes the port of --port as a
    // string. A real such as 8080.0 is not an integer to yyjson and is refused.
    bool ok =
        (yyjson_is_int(port) && yyjson_get_sint(port) >= 1 && yyjson_get_sint(port) <= 65535) ||
        (yyjson_is_str(port) && port_ok(yyjson_get_str(port)));
    if (!ok) return bad("ServerPort", "a port number (1-65535)");
  }
  yyjson_val *https = yyjson_obj_get(root, "UseHttps");
  if (https && !yyjson_is_bool(https) && !yyjson_is_str(https) && !yyjson_is_null(https))
    return bad("UseHttps", "true or false");
  yyjson_val *order = yyjson_obj_get(root, "DateOrder");
  // No test for an absent key is needed, because yyjson_is_str is false for a null pointer. The
  // value may be a JSON null here, which also skips the comparison.
  if (yyjson_is_str(order) && strcmp(yyjson_get_str(order), "dmy") != 0 &&
      strcmp(yyjson_get_str(order), "mdy") != 0)
    return bad("DateOrder", "\"dmy\" or \"mdy\"");
  yyjson_val *zone = yyjson_obj_get(root, "TimeZone");
  if (yyjson_is_str(zone) && !zone_ok(yyjson_get_str(zone)))
    return bad("TimeZone", "\"Z\", \"+HH:MM\" or \"-HH:MM\"");
  yyjson_val *exact = yyjson_obj_get(root, "ExactSizes");
  // Unlike the keys above, ExactSizes and ProbeThreads do not accept a JSON null: leave the key
  // out instead.
  if (exact && !yyjson_is_bool(exact)) return bad("ExactSizes", "true or false");
  yyjson_val *threads = yyjson_obj_get(root, "ProbeThreads");
  if (threads &&
      !(yyjson_is_int(threads) && yyjson_get_sint(threads) >= 1 && yyjson_get_sint(threads) <= 16))
    return bad("ProbeThreads", "a number from 1 to 16");
  return 0;
}

// The settings file as a mutable document, or a fresh empty object.
int settings_doc(const options &o, yyjson_mut_doc **out) {
  *out = nullptr;
  if (o.settings_file.empty()) {
    // If the allocation fails, the result is still 0 with *out null; build_settings tests for that
    // and reports the lack of memory.
    yyjson_mut_doc *doc = yyjson_mut_doc_new(nullptr);
    if (doc) yyjson_mut_doc_set_root(doc, yyjson_mut_obj(doc));
    *out = doc;
    return 0;
  }
  std::string text;
  // An empty file is let through here, so the JSON parser reports it with a position like any
  // other malformed text.
  if (int rc = read_flag_file("--settings", o.settings_file, false, &text)) return rc;
  yyjson_read_err err;
  // Without the in-situ flag yyjson leaves the text unchanged, so line_col can still search it for
  // the error position.
  yyjson_doc *in = yyjson_read_opts(&text[0], text.size(), 0, nullptr, &err);
  std::string what = "--settings " + quoted(o.settings_file);
  if (!in) {
    size_t line, col;
    line_col(text, err.pos, &line, &col);
    return usage_error(what + " is not JSON: line " + std::to_string(line) + ", column " +
                       std::to_string(col) + ": " + err.msg);
  }
  if (!yyjson_is_obj(yyjson_doc_get_root(in))) {
    yyjson_doc_free(in);
    return usage_error(what + " is JSON but not an object ({...})");
  }
  int rc = check_settings_keys(o.settings_file, yyjson_doc_get_root(in));
  // The mutable copy does not depend on the parsed document, which is therefore freed on success
  // and on failure alike. The caller owns the copy.
  if (rc == 0) *out = yyjson_doc_mut_copy(in, nullptr);
  yyjson_doc_free(in);
  return rc;
}

// The key of --key or --key-file: one line, printable ASCII.
int flag_key(const options &o, std::string *key, bool *have) {
  *have = o.have_key;
  *key = o.key;
  std::string flag = "--key";
  if (!o.key_file.empty()) {
    flag = "--key-file " + quoted(o.key_file);
    // The file's content replaces a key given with --key. Line ends are then stripped from its end
    // only: "abc\r\n" becomes "abc", while "abc\ndef" keeps its newline and fails the character
    // check below.
    if (int rc = read_flag_file("--key-file", o.key_file, true, key)) return rc;
    while (!key->empty() && (key->back() == '\n' || key->back() == '\r')) key->pop_back();
    *have = true;
  }
  if (!*have) return 0;
  // The trimmed copy serves only to detect a key of nothing but blanks; the key itself keeps its
  // spaces. When no other character is found, find_first_not_of returns npos and erase removes
  // everything.
  std::string t = *key;
  t.erase(0, t.find_first_not_of(" \t"));
  if (t.empty()) return usage_error(flag + " holds no key");
  // The byte is read as unsigned so that values from 0x80 up compare as large, not negative. The
  // message names the flag and leaves the key out.
  for (unsigned char c : *key)
    if (c < 0x20 || c > 0x7e)
      return usage_error(flag + ": the key must be one line of printable ASCII");
  return 0;
}

}  // namespace

// The whole message passes through printable, so callers may insert raw arguments. A newline in
// one becomes "?", which keeps the report on one line.
int usage_error(const std::string &m) {
  fprintf(stderr, "orla: %s\n", printable(m).c_str());
  return EXIT_USAGE;
}

bool is_http_url(const std::string &s) {
  auto starts = [&](const char *p) {
    size_t n = strlen(p);
    if (s.size() < n) return false;
    // p has to be in lower case, since only the letters of s are folded. The cast keeps bytes
    // above 0x7f from reaching tolower as negative values.
    for (size_t i = 0; i < n; i++)
      if (tolower((unsigned char)s[i]) != p[i]) return false;
    return true;
  };
  return starts("http://") || starts("https://");
}

int check_user_url(const std::string &what, const std::string &url) {
  if (!is_http_url(url)) return usage_error(what + " must start with http:// or https://");
  size_t auth = url.find("://") + 3;
  size_t end = url.find_first_of("/?#", auth);
  std::string authority = url.substr(auth, end == std::string::npos ? end : end - auth);
  if (authority.find('@') != std::string::npos)
    return usage_error(what +
                       ": a user:password@ in the URL is not used (give the key with "
                       "--key or --key-file)");
  if (url.find('?') != std::string::npos)
    return usage_error(what + ": a ?query in the URL would be dropped; leave it out");
  if (url.find('#') != std::string::npos)
    return usage_error(what + ": a #fragment in the URL would be dropped; leave it out");
  return 0;
}

// False can also mean that the write failed; the caller tells the two apart with out_failed.
bool print_help(const std::string &cmd) {
  if (cmd.empty()) return out_text(k_usage);
  for (const auto &h : k_help)
    if (cmd == h.name) return out_text(h.text);
  return false;
}

int parse_args(int argc, char **argv, options *o) {
  bool opts_done = false, help = false;
  for (int i = 1; i < argc; i++) {
    std::string a = argv[i];
    // A lone "-" counts as an argument because it names stdin for parse. After "--" everything
    // does, which lets an argument start with a dash.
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
    // The split is at the first "=", so --key=a=b gives the value "a=b". Single-dash options are
    // not split.
    size_t eq = a.find('=');
    if (a.compare(0, 2, "--") == 0 && eq != std::string::npos) {
      val = a.substr(eq + 1);
      a = a.substr(0, eq);
      inline_val = true;
    }
    if ((a == "-h" || a == "--help") && !inline_val) {
      help = true;
      continue;
    }
    if (a == "--version" && !inline_val) {
      // Earlier arguments are discarded and later ones are not read; the caller finds "--version"
      // as the only argument.
      o->args.assign(1, "--version");
      return -1;
    }
    bool known = false;
    for (const auto &s : k_switches) {
      if (a != s.name) continue;
      if (inline_val) return usage_error(a + " takes no value");
      o->*s.dst = true;
      known = true;
    }
    for (const auto &f : k_value_flags) {
      if (a != f.name) continue;
      if (!inline_val) {
        if (i + 1 >= argc) return usage_error(a + " needs a value");
        // The next argument is taken even if it starts with a dash, which is what makes
        // --time-zone -05:00 work. Advancing i keeps it from being read again as an option.
        val = argv[++i];
      }
      if (int rc = check_value(a, val, o)) return rc;
      // A repeated option overwrites the earlier value, so the last one given wins.
      if (f.dst) o->*f.dst = val;
      if (f.have) o->*f.have = true;
      known = true;
    }
    if (!known) return usage_error("unknown option " + a + " (orla --help lists the options)");
  }
  // Help is answered before the cross-checks below, so conflicting options do not block it. "orla
  // ls --help" takes its command from args[0], "orla help ls" from args[1], and "orla help --help"
  // falls back to the whole text.
  if (help || (!o->args.empty() && o->args[0] == "help")) {
    std::string cmd;
    if (help && !o->args.empty()) cmd = o->args[0];
    if (!help && o->args.size() > 1) cmd = o->args[1];
    if (cmd == "help" && help) cmd = "";
    if (!print_help(cmd)) {
      // An output error takes precedence; without this test a failed write would be reported as an
      // unknown command.
      if (out_failed()) return out_finish();
      return usage_error("no help for " + quoted(cmd) + ": not a command");
    }
    return out_finish();
  }
  if (o->have_url && (o->have_server || o->have_port))
    return usage_error("--url and --server/--port name the server twice; give one of them");
  if (o->have_url && o->https)
    return usage_error("--https has no effect with --url (the URL's scheme decides)");
  if (o->have_url)
    if (int rc = check_user_url("--url", o->url)) return rc;
  if (!o->cacert.empty() && access(o->cacert.c_str(), R_OK) != 0)
    return usage_error("--cacert " + quoted(o->cacert) + ": " + strerror(errno));
  if (!o->capath.empty()) {
    struct stat st;
    if (stat(o->capath.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
      return usage_error("--capath " + quoted(o->capath) + " is not a directory");
  }
  return -1;
}

int build_settings(const options &o, std::string *out) {
  std::string key;
  bool have_key = false;
  // The key is read before the document exists, so a failure in either of these two steps leaves
  // nothing to free here.
  if (int rc = flag_key(o, &key, &have_key)) return rc;
  yyjson_mut_doc *doc = nullptr;
  if (int rc = settings_doc(o, &doc)) return rc;
  if (!doc) return local_error("out of memory");
  yyjson_mut_val *root = yyjson_mut_doc_get_root(doc);
  // yyjson's add functions append without looking for an existing key. Dropping the key first
  // keeps it single: a file with ServerPort 8080 and --port 81 ends up with one ServerPort, "81".
  auto drop = [&](const char *k) { yyjson_mut_obj_remove_key(root, k); };
  auto put = [&](const char *k, const std::string &v) {
    drop(k);
    // The value is copied into the document but the key name is not, so k must outlive doc; the
    // callers pass string literals.
    yyjson_mut_obj_add_strncpy(doc, root, k, v.data(), v.size());
  };
  if (o.have_server) put("ServerUrl", o.server);
  if (o.have_port) put("ServerPort", o.port);
  if (o.have_url) put("FullUrl", o.url);
  if (have_key) put("ServerKey", key);
  if (!o.date_order.empty()) put("DateOrder", o.date_order);
  if (!o.time_zone.empty()) put("TimeZone", o.time_zone);
  // The switches can only turn a setting on. Without the flag, the file's value stays as it was.
  if (o.https) {
    drop("UseHttps");
    yyjson_mut_obj_add_bool(doc, root, "UseHttps", true);
  }
  if (o.exact) {
    drop("ExactSizes");
    yyjson_mut_obj_add_bool(doc, root, "ExactSizes", true);
  }
  if (o.probe_threads) {
    drop("ProbeThreads");
    yyjson_mut_obj_add_int(doc, root, "ProbeThreads", o.probe_threads);
  }
  size_t n = 0;
  char *text = yyjson_mut_write(doc, 0, &n);
  // The written text is a separate allocation, so the document can go before the text is tested.
  yyjson_mut_doc_free(doc);
  std::fill(key.begin(), key.end(), '\0');
  if (!text) return local_error("out of memory");
  // n leaves out the terminator. The text was made with yyjson's default allocator, so releasing
  // it with free is up to this function.
  out->assign(text, n);
  memset(text, 0, n);
  free(text);
  return 0;
}
