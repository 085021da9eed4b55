// SPDX-License-Identifier: MIT
// orla_text.h - what orla writes: the one sanitiser for terminal text, the
// checked output stream, and small text helpers.
#ifndef ORLA_TEXT_H
#define ORLA_TEXT_H

#include <stddef.h>

#include <string>

// The text made safe for a terminal: every control byte (C0, DEL), every C1
// control character (read as commands by some terminals) and every byte that
// is not part of valid UTF-8 is shown as "?". Every text that comes from a
// server or the library passes here before it reaches a terminal.
std::string printable(const std::string &s);

// True when `s` is well-formed UTF-8 (no overlong forms, no surrogates).
bool utf8_valid(const std::string &s);

// Writes to stdout. A write error (a full disk) is remembered and reported
// once by out_finish; a closed pipe ends the process quietly (SIGPIPE).
bool out_write(const char *p, size_t n);
bool out_text(const std::string &s);
bool out_failed();
// Flushes stdout; returns 0, or EXIT_LOCAL after one line about the error.
int out_finish();

// Prints "orla: <m>" (made printable) on stderr and returns EXIT_LOCAL.
int local_error(const std::string &m);

// Reads a whole file ("-" is stdin); on failure false with errno in *err.
bool read_file(const std::string &path, std::string *out, int *err);

std::string human_size(long long n);

// ISO 8601 time of `unix_s`; with `utc` a "Z" follows, else no zone is given.
std::string iso_time(long long unix_s, bool utc);

#endif  // ORLA_TEXT_H
