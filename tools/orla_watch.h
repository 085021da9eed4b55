// SPDX-License-Identifier: MIT
// orla_watch.h - what orla learns from the responses as they arrive: the
// progress line on a terminal, the entries of JSON pages whose names or kinds
// the library will refuse, and the answer of a TLS port to plain HTTP.
#ifndef ORLA_WATCH_H
#define ORLA_WATCH_H

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "curl_transport.h"

class watch {
 public:
  // One entry of a JSON page that the library refuses: its name made
  // printable and why.
  struct refusal {
    std::string name, why;
  };

  watch(curl_transport *t, bool progress);
  ~watch();
  watch(const watch &) = delete;
  watch &operator=(const watch &) = delete;

  // Clears the progress line, if one is shown.
  void clear_line();
  const std::vector<refusal> &refused() const { return refused_; }
  unsigned long refused_count() const { return refused_count_; }
  // A response said that plain HTTP reached a TLS port.
  bool tls_port_seen() const { return tls_port_; }

 private:
  void on_request();
  void on_probe();
  void on_body(const char *d, size_t n);
  void show();
  void scan(char c);
  void end_string();
  void end_item();

  curl_transport *t_;
  bool progress_;
  // The size probes run on several threads at once: every callback holds it.
  std::mutex mu_;
  unsigned long pages_ = 0, entries_ = 0, probes_ = 0;
  unsigned long long bytes_ = 0;
  bool shown_ = false;
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now(), last_;

  // The first bytes of the current response, for the plain-HTTP answer.
  std::string head_;
  bool tls_port_ = false;

  // A small JSON reader of the current page: containers open (1 object, 0
  // array, up to 8 deep), the string being read, the key of the item member.
  bool json_ = false, started_ = false, broken_ = false;
  int depth_ = 0;
  unsigned stack_ = 0;
  bool in_str_ = false, esc_ = false, expect_key_ = false, str_is_key_ = false;
  int hex_left_ = 0;
  unsigned hex_ = 0, high_ = 0;
  std::string str_, key_, top_key_;
  bool items_ = false;  // inside the root's "items" array
  bool have_name_ = false, have_kind_ = false;
  std::string name_, kind_;
  std::vector<refusal> refused_;
  unsigned long refused_count_ = 0;
};

// Why the library refuses `name` as an entry name, or "" when it takes it.
std::string name_problem(const std::string &name);

#endif  // ORLA_WATCH_H
