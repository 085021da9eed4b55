// SPDX-License-Identifier: MIT
// orla_watch.cpp - progress, refused entries and TLS answers (see orla_watch.h).
#include "orla_watch.h"

#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "orla_text.h"

namespace {

// Set while the progress line is on the terminal; read by the Ctrl-C handler.
volatile sig_atomic_t g_line_shown = 0;

// Both phrases that on_body looks for must end within this many leading bytes of a response to be
// noticed.
const size_t k_head = 2048;
// The margin over 1024 matters: a name cut here is still too long, so name_problem gives the right
// reason.
const size_t k_name_cap = 1100;  // names longer than 1024 are refused anyway
const size_t k_keep = 5;         // refused entries named in the report

// Appends code point v as one to four UTF-8 bytes. For 0xe9 the second branch gives 0xc0 | 3 and
// 0x80 | 0x29, the bytes c3 a9.
void put_utf8(std::string *s, unsigned v) {
  if (v < 0x80) {
    *s += char(v);
  } else if (v < 0x800) {
    *s += char(0xc0 | (v >> 6));
    *s += char(0x80 | (v & 0x3f));
  } else if (v < 0x10000) {
    *s += char(0xe0 | (v >> 12));
    *s += char(0x80 | ((v >> 6) & 0x3f));
    *s += char(0x80 | (v & 0x3f));
  } else {
    *s += char(0xf0 | (v >> 18));
    *s += char(0x80 | ((v >> 12) & 0x3f));
    *s += char(0x80 | ((v >> 6) & 0x3f));
    *s += char(0x80 | (v & 0x3f));
  }
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// The length test comes before the UTF-8 test because scan may cut a long name in the middle of a
// character.
std::string name_problem(const std::string &name) {
  if (name.empty()) return "an empty name";
  if (name == "." || name == "..") return "the name " + name;
  if (name.size() > 1024) return "a name longer than 1024 bytes";
  // Unsigned, so that UTF-8 bytes from 0x80 up don't compare as negative and pass for control
  // characters.
  for (unsigned char c : name) {
    if (c == '/') return "a / in the name";
    if (c < 0x20 || c == 0x7f) return "a control character in the name";
  }
  if (!utf8_valid(name)) return "a name that is not UTF-8";
  return "";
}

// The callbacks capture this, so the object must stay where it is and the transport must outlive
// it.
watch::watch(curl_transport *t, bool progress) : t_(t), progress_(progress) {
  curl_transport::observer o;
  o.on_request = [this](const char *) { on_request(); };
  o.on_probe = [this](const char *) { on_probe(); };
  o.on_body = [this](const char *d, size_t n) { on_body(d, n); };
  t->set_observer(o);
}

watch::~watch() {
  // Replaces the callbacks before the members they use go away.
  t_->set_observer(curl_transport::observer());
  clear_line();
}

void watch::clear_line() {
  if (!shown_) return;
  fputs("\r\033[K", stderr);
  shown_ = false;
  g_line_shown = 0;
}

void watch::on_probe() {
  std::lock_guard<std::mutex> g(mu_);
  probes_++;
  show();
}

// Starts the JSON reader afresh for the new response, while the entry, byte and refusal totals run
// on across pages.
void watch::on_request() {
  std::lock_guard<std::mutex> g(mu_);
  pages_++;
  head_.clear();
  json_ = started_ = broken_ = false;
  depth_ = 0;
  stack_ = 0;
  in_str_ = esc_ = expect_key_ = items_ = false;
  show();
}

void watch::on_body(const char *d, size_t n) {
  std::lock_guard<std::mutex> g(mu_);
  bytes_ += n;
  // probes_ is never reset, so after the first probe no later body reaches the JSON reader.
  if (probes_) {
    show();
    return;  // a probe's byte is no page to read
  }
  if (head_.size() < k_head) {
    head_.append(d, std::min(n, k_head - head_.size()));
    // Searching the collected head rather than d finds a phrase that is split between two calls.
    if (!tls_port_ &&
        (head_.find("plain HTTP request was sent to HTTPS port") != std::string::npos ||
         head_.find("speaking plain HTTP to an SSL-enabled server port") != std::string::npos))
      tls_port_ = true;
  }
  // The reader keeps its state in members, so a chunk may end anywhere, even inside an escape.
  for (size_t i = 0; i < n && !broken_; i++) scan(d[i]);
  show();
}

// Called with mu_ held. A listing that ends within 300 ms shows no line, and a line already shown
// is redrawn at most every 100 ms.
void watch::show() {
  if (!progress_) return;
  auto now = std::chrono::steady_clock::now();
  if (shown_ && now - last_ < std::chrono::milliseconds(100)) return;
  if (!shown_ && now - start_ < std::chrono::milliseconds(300)) return;
  last_ = now;
  shown_ = true;
  // Set before the text is written, so an interrupt in between still clears the line.
  g_line_shown = 1;
  char b[200];
  if (probes_)
    snprintf(b, sizeof b, "\rorla: listing... %lu page%s, %lu size probe%s\033[K", pages_,
             pages_ == 1 ? "" : "s", probes_, probes_ == 1 ? "" : "s");
  else if (entries_)
    snprintf(b, sizeof b, "\rorla: listing... %lu page%s, %lu entries, %s\033[K", pages_,
             pages_ == 1 ? "" : "s", entries_, human_size((long long)bytes_).c_str());
  else
    snprintf(b, sizeof b, "\rorla: listing... %lu request%s, %s\033[K", pages_,
             pages_ == 1 ? "" : "s", human_size((long long)bytes_).c_str());
  fputs(b, stderr);
}

// Reads one byte of a JSON page; a body that does not begin with "{" is not
// read at all, and one that goes wrong is left for the library to judge.
void watch::scan(char c) {
  if (!started_) {
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') return;
    started_ = true;
    json_ = c == '{';
    if (!json_) {
      broken_ = true;
      return;
    }
  }
  if (in_str_) {
    if (hex_left_) {
      int h = hex_value(c);
      if (h < 0) {
        broken_ = true;
        return;
      }
      hex_ = hex_ * 16 + unsigned(h);
      if (--hex_left_ == 0) {
        if (hex_ >= 0xd800 && hex_ <= 0xdbff) {
          high_ = hex_;
        } else if (hex_ >= 0xdc00 && hex_ <= 0xdfff && high_) {
          // Joins a surrogate pair: d83d then de00 gives 0x10000 + (0x3d << 10) + 0x200 = 0x1f600.
          // The high half alone writes nothing.
          if (str_.size() < k_name_cap)
            put_utf8(&str_, 0x10000 + ((high_ - 0xd800) << 10) + (hex_ - 0xdc00));
          high_ = 0;
        } else if (str_.size() < k_name_cap) {
          put_utf8(&str_, hex_);
        }
      }
      return;
    }
    if (esc_) {
      esc_ = false;
      static const char from[] = "\"\\/bfnrt", to[] = "\"\\/\b\f\n\r\t";
      // strchr also matches the terminating NUL, hence the *at test below; an unknown escape adds
      // nothing to the string.
      const char *at = strchr(from, c);
      if (c == 'u') {
        hex_left_ = 4;
        hex_ = 0;
      } else if (at && *at && str_.size() < k_name_cap) {
        str_ += to[at - from];
      }
      return;
    }
    if (c == '\\') {
      esc_ = true;
    } else if (c == '"') {
      in_str_ = false;
      end_string();
    } else if (str_.size() < k_name_cap) {
      str_ += c;
    }
    return;
  }
  // Bit depth_ - 1 describes the innermost container. After {"items":[{ the depth is 3 and stack_
  // is binary 101: object, array, object.
  bool in_obj = depth_ > 0 && (stack_ >> (depth_ - 1) & 1);
  switch (c) {
    case '"':
      in_str_ = true;
      str_.clear();
      high_ = 0;
      str_is_key_ = in_obj && expect_key_;
      break;
    case '{':
    case '[':
      if (depth_ >= 8) {
        broken_ = true;
        return;
      }
      if (c == '{')
        stack_ |= 1u << depth_;
      else
        stack_ &= ~(1u << depth_);
      depth_++;
      // The root is known to be an object here, since scan gives up on any other first character.
      // Items are thus the objects at depth 3.
      if (depth_ == 2 && c == '[' && top_key_ == "items") items_ = true;
      if (depth_ == 3 && items_ && c == '{') {
        have_name_ = have_kind_ = false;
        name_.clear();
        kind_.clear();
      }
      expect_key_ = c == '{';
      key_.clear();
      break;
    case '}':
    case ']':
      // Must run before depth_ drops, as the item is recognised by its depth of 3.
      if (depth_ == 3 && items_ && c == '}') end_item();
      if (depth_ == 2 && items_) items_ = false;
      depth_--;
      if (depth_ < 0) broken_ = true;
      expect_key_ = false;
      break;
    // In an array a comma leads to another value, so the next string is a key only inside an
    // object.
    case ',': expect_key_ = in_obj; break;
    case ':': expect_key_ = false; break;
    default: break;
  }
}

void watch::end_string() {
  if (str_is_key_) {
    key_ = str_;
    if (depth_ == 1) top_key_ = str_;
    return;
  }
  // Strings nested deeper in an item are ignored. The first "name" and "kind" win over duplicates,
  // and a value that is not a string leaves its flag unset.
  if (depth_ == 3 && items_) {
    if (key_ == "name" && !have_name_) {
      name_ = str_;
      have_name_ = true;
      // Counted as soon as the name is read, so refused entries with a name are included.
      entries_++;
    } else if (key_ == "kind" && !have_kind_) {
      kind_ = str_;
      have_kind_ = true;
    }
  }
}

// Records at most one reason per item: the kind is looked at only when the name passes.
void watch::end_item() {
  std::string why;
  if (!have_name_)
    why = "no name";
  else
    why = name_problem(name_);
  if (why.empty()) {
    if (!have_kind_)
      why = "no kind";
    else if (kind_ != "dir" && kind_ != "directory" && kind_ != "folder" && kind_ != "file")
      why = "the kind \"" + printable(kind_) + "\"";
  }
  if (why.empty()) return;
  refused_count_++;
  // With 12 refusals the count says 12 and the list holds the first five.
  if (refused_.size() < k_keep) refused_.push_back({printable(name_), why});
}

// Ends the process after Ctrl-C: the progress line goes first.
extern "C" void orla_on_interrupt(int) {
  if (g_line_shown) {
    static const char clear[] = "\r\033[K";
    ssize_t r = write(2, clear, sizeof clear - 1);
    (void)r;
  }
  static const char msg[] = "orla: interrupted\n";
  ssize_t r = write(2, msg, sizeof msg - 1);
  (void)r;
  // 130 is the shell's convention for death by SIGINT, 128 + 2. _exit skips destructors and stdio
  // flushing.
  _exit(130);
}
