// SPDX-License-Identifier: MIT
// orla_args.h - the command line of orla: options, their checks, help texts
// and the settings JSON built from them.
#ifndef ORLA_ARGS_H
#define ORLA_ARGS_H

#include <string>
#include <vector>

// Exit statuses: 0 success, 1 a local failure (library, output), 2 bad usage,
// 10 + n for the library's code -n (11 refused access ... 19 buffer), 14 also
// for a passed --timeout, 130 after Ctrl-C.
enum { EXIT_LOCAL = 1, EXIT_USAGE = 2, EXIT_CODE_BASE = 10, EXIT_NETWORK = 14, EXIT_INT = 130 };

struct options {
  std::string server, port, url, key, key_file, date_order, settings_file, time_zone;
  std::string cacert, capath;
  bool have_server = false, have_port = false, https = false, have_url = false;
  bool have_key = false, insecure = false, json = false, show_key = false, exact = false;
  int probe_threads = 0;          // 0: not given
  double timeout_s = 300;         // the whole command
  double connect_timeout_s = 30;  // each connection
  std::vector<std::string> args;  // the command and its arguments
};

// Reads the command line into `o`. Returns -1 to go on, or the exit status
// (0 after --help or --version was answered, 2 after a usage error, which has
// been reported in one line).
int parse_args(int argc, char **argv, options *o);

// Prints one line "orla: <m>" on stderr and returns EXIT_USAGE.
int usage_error(const std::string &m);

// The help of one command ("" for the whole tool); false for an unknown one.
bool print_help(const std::string &cmd);

// Builds the settings JSON: the --settings file (an object whose known keys
// have their proper types) with each key that a flag gives replaced. Returns
// 0, or the exit status after reporting the problem in one line.
int build_settings(const options &o, std::string *out);

// True when `s` begins with http:// or https:// (any letter case).
bool is_http_url(const std::string &s);

// Checks a URL the user typed (for `what`, e.g. "--url"): http(s), with no
// user:password@, ?query or #fragment. Returns 0 or the usage exit status.
int check_user_url(const std::string &what, const std::string &url);

#endif  // ORLA_ARGS_H
