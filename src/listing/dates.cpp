// SPDX-License-Identifier: MIT
// Sizes and dates as index pages display them, and the page's date order.
#include "listing/parse_internal.h"

// Byte length of a UTF-8 space (U+00A0, U+202F, U+2009) at p, else 0.
static size_t uspace_len(const char *p, const char *e) {
  size_t left = static_cast<size_t>(e - p);
  if (left >= 2 && memcmp(p, "\xC2\xA0", 2) == 0) return 2;
  if (left >= 3 && (memcmp(p, "\xE2\x80\xAF", 3) == 0 || memcmp(p, "\xE2\x80\x89", 3) == 0))
    return 3;
  return 0;
}

// Byte length of an ASCII or UTF-8 space at p, else 0.
static size_t any_space_len(const char *p, const char *e) {
  if (p >= e) return 0;
  unsigned char c = static_cast<unsigned char>(*p);
  if (c < 0x80) return is_space(c) ? 1 : 0;
  return uspace_len(p, e);
}

// Ends with a byte e that is one past a space: the length of that space, else 0.
static size_t space_before_len(const char *s, const char *e) {
  size_t have = static_cast<size_t>(e - s);
  if (have >= 1 && is_space(static_cast<unsigned char>(e[-1]))) return 1;
  if (have >= 2 && uspace_len(e - 2, e) == 2) return 2;
  if (have >= 3 && uspace_len(e - 3, e) == 3) return 3;
  return 0;
}

void trim(const char **s, size_t *n) {
  const char *p = *s;
  const char *e = p + *n;
  for (size_t k; p < e && (k = any_space_len(p, e)) > 0;) p += k;
  for (size_t k; e > p && (k = space_before_len(p, e)) > 0;) e -= k;
  *s = p;
  *n = static_cast<size_t>(e - p);
}

// Multi-byte digit-group separators: U+00A0, U+066C, U+2009, U+2019, U+202F.
static const char *const k_group_sep[] = {"\xC2\xA0", "\xD9\xAC", "\xE2\x80\x89", "\xE2\x80\x99",
                                          "\xE2\x80\xAF"};

// Byte length of a digit-group separator at p, else 0.
static size_t group_sep_len(const char *p, const char *e) {
  if (p >= e) return 0;
  char c = *p;
  if (c == ' ' || c == '\'' || c == ',' || c == '.') return 1;
  size_t left = static_cast<size_t>(e - p);
  for (const char *sep : k_group_sep) {
    size_t sn = strlen(sep);
    if (left >= sn && memcmp(p, sep, sn) == 0) return sn;
  }
  return 0;
}

// Digit groups of a byte count as read so far.
struct size_groups {
  int64_t value;
  size_t groups;
  size_t first_digits, last_digits;
  bool middle_ok;
};

// Reads one digit group at *p into g; false on an empty group or overflow.
static bool read_group(const char **p, const char *e, size_groups *g) {
  const char *q = *p;
  while (q < e && is_digit(static_cast<unsigned char>(*q))) {
    int d = *q - '0';
    if (g->value > (INT64_MAX - d) / 10) return false;
    g->value = g->value * 10 + d;
    q++;
  }
  size_t digits = static_cast<size_t>(q - *p);
  if (digits == 0) return false;
  if (g->groups == 0) g->first_digits = digits;
  if (g->groups >= 2 && (g->last_digits < 2 || g->last_digits > 3)) g->middle_ok = false;
  g->last_digits = digits;
  g->groups++;
  *p = q;
  return true;
}

int64_t ordlp_parse_size(const char *str, size_t n) {
  if (!str) return -1;
  trim(&str, &n);
  const char *p = str;
  const char *e = str + n;
  if (p == e) return -1;
  size_groups g = {0, 0, 0, 0, true};
  const char *sep = nullptr;
  size_t sep_n = 0;
  for (;;) {
    if (!read_group(&p, e, &g)) return -1;
    if (p == e) break;
    size_t k = group_sep_len(p, e);
    if (k == 0) return -1;
    if (!sep) {
      sep = p;
      sep_n = k;
    } else if (k != sep_n || memcmp(p, sep, k) != 0) {
      return -1;
    }
    p += k;
  }
  if (g.groups == 1) return g.first_digits <= 19 ? g.value : -1;
  if (g.first_digits > 3 || g.last_digits != 3 || !g.middle_ok) return -1;
  return g.value;
}

static const int k_days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

int dim(int64_t y, int m) {
  if (m < 1 || m > 12) return 0;
  bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  return m == 2 && leap ? 29 : k_days[m - 1];
}

int64_t days_from_civil(int64_t y, int m, int d) {
  y -= m <= 2;
  int64_t era = (y >= 0 ? y : y - 399) / 400;
  int64_t yoe = y - era * 400;
  int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

static constexpr const char *k_mon[12] = {"jan", "feb", "mar", "apr", "may", "jun",
                                          "jul", "aug", "sep", "oct", "nov", "dec"};
static const char *const k_mon_full[12] = {"january",   "february", "march",    "april",
                                           "may",       "june",     "july",     "august",
                                           "september", "october",  "november", "december"};

// The day-half markers of Japanese, Chinese and Korean dates (6 bytes each).
struct day_half {
  const char *text;
  int ampm;
};
static const day_half mk[6] = {{"\xE5\x8D\x88\xE5\x89\x8D", 1}, {"\xE5\x8D\x88\xE5\xBE\x8C", 2},
                               {"\xE4\xB8\x8A\xE5\x8D\x88", 1}, {"\xE4\xB8\x8B\xE5\x8D\x88", 2},
                               {"\xEC\x98\xA4\xEC\xA0\x84", 1}, {"\xEC\x98\xA4\xED\x9B\x84", 2}};

// Scanner state of date_shape.
struct dscan {
  const char *p, *e;
  bool after_space;
  dshape *d;
  bool page;       // reading a page: weekday names and zone names after an offset pass
  bool after_off;  // the last element read was a numeric offset
  bool weekday;    // a weekday name was read
};

// Month 1..12 of a month word, else 0. The first letter and the length pick
// the one or two names the word can be.
static int month_of(const char *s, size_t wn) {
  char w[9];
  if (wn < 3 || wn > sizeof w) return 0;
  for (size_t i = 0; i < wn; i++)
    w[i] = static_cast<char>(to_lower(static_cast<unsigned char>(s[i])));
  int first, last;
  switch (w[0]) {
    case 'j': first = 0, last = 6; break;  // jan, jun, jul
    case 'f': first = last = 1; break;
    case 'm': first = 2, last = 4; break;  // mar, may
    case 'a': first = 3, last = 7; break;  // apr, aug
    case 's': first = last = 8; break;
    case 'o': first = last = 9; break;
    case 'n': first = last = 10; break;
    case 'd': first = last = 11; break;
    default: return 0;
  }
  for (int i = first; i <= last; i++) {
    const char *name = wn == 3 ? k_mon[i] : k_mon_full[i];
    size_t k = 0;
    while (k < wn && name[k] == w[k]) k++;
    if (k == wn && name[wn] == 0) return i + 1;
  }
  return 0;
}

// Reads a digit run as the next number; false when it must reject the text.
static bool scan_number(dscan *s) {
  dshape *d = s->d;
  if (d->nn == 8) return false;
  const char *q = s->p;
  int64_t v = 0;
  while (q < s->e && is_digit(static_cast<unsigned char>(*q))) {
    if (q - s->p >= 9) return false;
    v = v * 10 + (*q - '0');
    q++;
  }
  d->v[d->nn] = v;
  d->nd[d->nn] = static_cast<int>(q - s->p);
  d->nn++;
  s->p = q;
  s->after_space = false;
  return true;
}

// True when the '+' or '-' at s->p starts a numeric offset such as "+02:00".
static bool offset_ahead(const dscan *s) {
  return s->after_space && s->d->nn >= 5 && s->e - s->p >= 3 &&
         is_digit(static_cast<unsigned char>(s->p[1])) &&
         is_digit(static_cast<unsigned char>(s->p[2]));
}

// Two digits at p (which must exist) as a number.
static int two_digits(const char *p) { return (p[0] - '0') * 10 + (p[1] - '0'); }

// Reads a numeric offset "+hh", "+hhmm" or "+hh:mm"; false when it rejects.
static bool scan_offset(dscan *s) {
  dshape *d = s->d;
  int sign = *s->p == '-' ? -1 : 1;
  int hours = two_digits(s->p + 1);
  const char *q = s->p + 3;
  if (q < s->e && *q == ':') q++;
  int minutes = 0;
  if (s->e - q >= 2 && is_digit(static_cast<unsigned char>(q[0])) &&
      is_digit(static_cast<unsigned char>(q[1]))) {
    minutes = two_digits(q);
    q += 2;
  }
  if (hours > 14 || minutes > 59 || d->has_off) return false;
  d->has_off = 1;
  d->off_min = sign * (hours * 60 + minutes);
  s->p = q;
  s->after_space = true;
  s->after_off = true;
  return true;
}

// The day half a word names: 1 for "am" or "a.m", 2 for "pm" or "p.m", else 0.
static int half_of(const char *w, size_t wn) {
  if (wn != 2 && wn != 3) return 0;
  char c = static_cast<char>(to_lower(static_cast<unsigned char>(w[0])));
  if (c != 'a' && c != 'p') return 0;
  if (wn == 3 && w[1] != '.') return 0;
  if (to_lower(static_cast<unsigned char>(w[wn - 1])) != 'm') return 0;
  return c == 'a' ? 1 : 2;
}

// True for the zone words "utc", "gmt" and "z".
static bool zone_word(const char *w, size_t wn) {
  if (wn == 1) return to_lower(static_cast<unsigned char>(w[0])) == 'z';
  return wn == 3 && (ci_eq(w, "utc", 3) || ci_eq(w, "gmt", 3));
}

// Applies one word (day half, zone, ISO 'T' or month); false when it rejects.
static bool take_word(dshape *d, const char *w, size_t wn) {
  int half = half_of(w, wn);
  if (half) {
    if (d->ampm) return false;
    d->ampm = half;
    return true;
  }
  if (zone_word(w, wn)) {
    if (d->has_off) return false;
    d->has_off = 1;
    d->off_min = 0;
    return true;
  }
  if (wn == 1 && (w[0] | 0x20) == 't' && d->nn == 3) return true;
  int m = month_of(w, wn);
  if (m == 0 || d->mon) return false;
  d->mon = m;
  return true;
}

static const char *const k_wday[7] = {"mon", "tue", "wed", "thu", "fri", "sat", "sun"};
static const char *const k_wday_full[7] = {"monday", "tuesday",  "wednesday", "thursday",
                                           "friday", "saturday", "sunday"};

// True for a weekday name, short or full.
static bool weekday_word(const char *w, size_t wn) {
  for (int i = 0; i < 7; i++)
    if (ci_eqn(w, wn, k_wday[i]) || ci_eqn(w, wn, k_wday_full[i])) return true;
  return false;
}

// On a page, a word the strict reading refuses but that tells nothing more:
// a weekday name before the first number ("Thu, 04 Apr 2024"), and a zone
// name right after a numeric offset ("+0000 UTC", "-0500 EST"), the offset
// being what counts.
static bool page_word(dscan *s, const char *w, size_t wn) {
  if (!s->page) return false;
  if (s->after_off && wn >= 2 && wn <= 5) return true;
  if (s->d->nn == 0 && !s->weekday && weekday_word(w, wn)) return s->weekday = true;
  return false;
}

// Reads the word of letters and full stops at s->p; false when it rejects.
static bool scan_word(dscan *s) {
  const char *q = s->p;
  while (q < s->e && (is_alpha(static_cast<unsigned char>(*q)) || *q == '.')) q++;
  const char *end = q;
  while (end > s->p && end[-1] == '.') end--;
  size_t wn = static_cast<size_t>(end - s->p);
  if (!page_word(s, s->p, wn) && !take_word(s->d, s->p, wn)) return false;
  s->after_off = false;
  s->p = q;
  s->after_space = false;
  return true;
}

// Reads a CJK day-half marker at s->p; false when there is none or it repeats.
static bool scan_marker(dscan *s) {
  if (s->e - s->p < 6) return false;
  for (const day_half &m : mk) {
    if (memcmp(s->p, m.text, 6) != 0) continue;
    if (s->d->ampm) return false;
    s->d->ampm = m.ampm;
    s->p += 6;
    s->after_space = true;
    return true;
  }
  return false;
}

// Reads one element of a date text at s->p; false when it rejects the text.
static bool scan_step(dscan *s) {
  unsigned char c = static_cast<unsigned char>(*s->p);
  if (is_digit(c)) return s->after_off = false, scan_number(s);
  if ((c == '+' || c == '-') && offset_ahead(s)) return scan_offset(s);
  size_t sp = any_space_len(s->p, s->e);
  if (sp > 0) {
    s->p += sp;
    s->after_space = true;
    return true;
  }
  if (c == ',' || c == '-' || c == '.' || c == '/' || c == ':') {
    s->after_off = false;
    if (s->d->nn == 1 && s->d->sep == 0 && c != ',' && c != ':') s->d->sep = static_cast<char>(c);
    s->p++;
    s->after_space = false;
    return true;
  }
  if (is_alpha(c)) return scan_word(s);
  return scan_marker(s);
}

// Three lower-case letters as one number, the first highest.
static constexpr uint32_t pack3(const char *w) {
  return static_cast<uint32_t>(static_cast<unsigned char>(w[0])) << 16 |
         static_cast<uint32_t>(static_cast<unsigned char>(w[1])) << 8 |
         static_cast<unsigned char>(w[2]);
}

// The month of the three letters at s, either case: 1..12, else 0. One
// switch over the packed names of k_mon: fewer steps than month_of.
static int month3(const char *s) {
  // Setting 0x20 makes an upper-case letter lower case and turns no other
  // byte into a lower-case letter.
  const char w[3] = {static_cast<char>(s[0] | 0x20), static_cast<char>(s[1] | 0x20),
                     static_cast<char>(s[2] | 0x20)};
  switch (pack3(w)) {
    case pack3(k_mon[0]): return 1;
    case pack3(k_mon[1]): return 2;
    case pack3(k_mon[2]): return 3;
    case pack3(k_mon[3]): return 4;
    case pack3(k_mon[4]): return 5;
    case pack3(k_mon[5]): return 6;
    case pack3(k_mon[6]): return 7;
    case pack3(k_mon[7]): return 8;
    case pack3(k_mon[8]): return 9;
    case pack3(k_mon[9]): return 10;
    case pack3(k_mon[10]): return 11;
    case pack3(k_mon[11]): return 12;
    default: return 0;
  }
}

// The value of the two digits at p, or -1 when either is not a digit.
static inline int digit_pair(const char *p) {
  unsigned hi = static_cast<unsigned char>(p[0]) - static_cast<unsigned>('0');
  unsigned lo = static_cast<unsigned char>(p[1]) - static_cast<unsigned>('0');
  return hi > 9 || lo > 9 ? -1 : static_cast<int>(hi * 10 + lo);
}

// The fields of a date in one of the two layouts that nearly every index
// page writes.
struct fixed_fields {
  int year, month, day, hour, minute;
  bool named;  // the month was a name ("02-Jan-2024 10:30"), not a number
};

// Reads "02-Jan-2024 10:30" (nginx) or "2024-01-02 10:30" (Apache) without
// the general scan. False when s/n is neither. Each digit pair gives -1 when
// it is not one, so one test of the fields' bits tells them all.
static bool fixed_form(const char *s, size_t n, fixed_fields *f) {
  int century, year, bad;
  if (n == 17 && s[2] == '-' && s[6] == '-' && s[11] == ' ' && s[14] == ':') {
    f->day = digit_pair(s);
    century = digit_pair(s + 7);
    year = digit_pair(s + 9);
    f->month = month3(s + 3);
    bad = f->month ? 0 : -1;
    f->named = true;
  } else if (n == 16 && s[4] == '-' && s[7] == '-' && s[10] == ' ' && s[13] == ':') {
    century = digit_pair(s);
    year = digit_pair(s + 2);
    f->month = digit_pair(s + 5);
    f->day = digit_pair(s + 8);
    bad = 0;
    f->named = false;
  } else {
    return false;
  }
  f->hour = digit_pair(s + n - 5);
  f->minute = digit_pair(s + n - 2);
  f->year = century * 100 + year;
  return (bad | century | year | f->month | f->day | f->hour | f->minute) >= 0;
}

// Stores the next number of a shape: value v written with k digits.
static void put_number(dshape *d, int64_t v, int k) {
  d->v[d->nn] = v;
  d->nd[d->nn++] = k;
}

// The shape the general scan finds for a date of a fixed layout. False when
// s/n is of neither layout.
static bool common_shape(const char *s, size_t n, dshape *d) {
  fixed_fields f;
  if (!fixed_form(s, n, &f)) return false;
  if (f.named) {
    d->mon = f.month;
    put_number(d, f.day, 2);
    put_number(d, f.year, 4);
  } else {
    put_number(d, f.year, 4);
    put_number(d, f.month, 2);
    put_number(d, f.day, 2);
  }
  put_number(d, f.hour, 2);
  put_number(d, f.minute, 2);
  d->sep = '-';
  d->ok = 1;
  return true;
}

// Scans a date text; `page` admits the words of page_word.
static void shape_of(const char *str, size_t n, dshape *d, bool page) {
  *d = dshape{};
  if (!str) return;
  if (common_shape(str, n, d)) return;
  dscan s = {str, str + n, true, d, page, false, false};
  while (s.p < s.e)
    if (!scan_step(&s)) return;
  d->ok = 1;
}

void date_shape(const char *str, size_t n, dshape *d) { shape_of(str, n, d, false); }

void page_date_shape(const char *str, size_t n, dshape *d) { shape_of(str, n, d, true); }

bool year_last(const dshape *d) {
  return d->mon == 0 && d->nn >= 3 && d->nd[0] <= 2 && d->nd[1] <= 2 && d->nd[2] == 4;
}

// Calendar fields of a date as read from its shape.
struct civil {
  int64_t year, month, day, hour, minute, second;
};

// Reads year, month and day from the leading numbers; returns how many
// numbers were used, or 0 when the shape is not a date under order.
static int date_part(const dshape *d, int order, civil *c) {
  if (d->mon) {
    if (d->nn < 2) return 0;
    c->month = d->mon;
    if (d->nd[0] == 4 && d->nd[1] <= 2) {
      c->year = d->v[0];
      c->day = d->v[1];
    } else if (d->nd[0] <= 2 && d->nd[1] == 4) {
      c->day = d->v[0];
      c->year = d->v[1];
    } else {
      return 0;
    }
    return 2;
  }
  if (d->nn < 3) return 0;
  if (d->nd[0] == 4 && d->nd[1] <= 2 && d->nd[2] <= 2) {
    *c = civil{d->v[0], d->v[1], d->v[2], 0, 0, 0};
  } else if (year_last(d) && order == ORDLP_DATE_MDY) {
    *c = civil{d->v[2], d->v[0], d->v[1], 0, 0, 0};
  } else if (year_last(d) && order == ORDLP_DATE_DMY) {
    *c = civil{d->v[2], d->v[1], d->v[0], 0, 0, 0};
  } else {
    return 0;
  }
  return 3;
}

// Reads the time from the numbers after the date and applies the day half.
static bool time_part(const dshape *d, int used, civil *c) {
  int left = d->nn - used;
  if (left != 0 && left != 2 && left != 3) return false;
  if (left > 0) {
    if (d->nd[used] > 2 || d->nd[used + 1] != 2) return false;
    if (left == 3 && d->nd[used + 2] != 2) return false;
    c->hour = d->v[used];
    c->minute = d->v[used + 1];
    c->second = left == 3 ? d->v[used + 2] : 0;
  }
  if (d->ampm) {
    if (left == 0 || c->hour < 1 || c->hour > 12) return false;
    if (d->ampm == 1 && c->hour == 12) c->hour = 0;
    if (d->ampm == 2 && c->hour < 12) c->hour += 12;
  }
  return true;
}

int64_t date_from_shape(const dshape *d, int order) { return date_in_zone(d, order, 0); }

// Days from 1970-01-01 to the day y-m-d of the years 1970 to 9999, or -1
// when there is no such day.
static int64_t day_number(int64_t y, int64_t m, int64_t d) {
  if (y < 1970 || y > 9999 || m < 1 || m > 12) return -1;
  if (d < 1 || d > dim(y, static_cast<int>(m))) return -1;
  return days_from_civil(y, static_cast<int>(m), static_cast<int>(d));
}

// Milliseconds since the epoch of the time of day of c on the day `days`
// (-1: none), read in the zone off_min minutes east of UTC; -1 when out of
// range.
static inline int64_t day_time_ms(int64_t days, const civil &c, int off_min) {
  if (days < 0 || c.hour > 23 || c.minute > 59 || c.second > 59) return -1;
  int64_t secs = days * 86400 + c.hour * 3600 + c.minute * 60 + c.second;
  secs -= static_cast<int64_t>(off_min) * 60;
  return secs < 0 ? -1 : secs * 1000;
}

// Milliseconds since the epoch of calendar fields read in the zone off_min
// minutes east of UTC, or -1 when they are out of range.
static int64_t civil_ms(const civil &c, int off_min) {
  return day_time_ms(day_number(c.year, c.month, c.day), c, off_min);
}

int64_t date_in_zone(const dshape *d, int order, int zone_min) {
  if (!d->ok) return -1;
  civil c = {0, 0, 0, 0, 0, 0};
  int used = date_part(d, order, &c);
  if (used == 0 || !time_part(d, used, &c)) return -1;
  return civil_ms(c, d->has_off ? d->off_min : zone_min);
}

int64_t ordlp_parse_date(const char *s, size_t n, int order) {
  if (!s) return -1;
  dshape d;
  date_shape(s, n, &d);
  return date_from_shape(&d, order);
}

// What a page's date texts say about the order of their numeric dates.
struct date_evidence {
  bool seen;         // some text had a readable shape
  bool numeric;      // some text was a numeric date ending in the year
  bool day_first;    // a '-' or '.' date, or a first number of 13 or more
  bool month_first;  // a second number of 13 or more
};

// The evidence as the bits that pctx::date_ev keeps, and back.
static unsigned ev_bits(const date_evidence &ev) {
  return (ev.seen ? 1u : 0u) | (ev.numeric ? 2u : 0u) | (ev.day_first ? 4u : 0u) |
         (ev.month_first ? 8u : 0u);
}

static date_evidence ev_of(unsigned b) {
  return date_evidence{(b & 1u) != 0, (b & 2u) != 0, (b & 4u) != 0, (b & 8u) != 0};
}

// Adds the evidence of one scanned date text.
static void weigh_date(const dshape *d, date_evidence *ev) {
  if (!d->ok) return;
  ev->seen = true;
  if (!year_last(d)) return;
  ev->numeric = true;
  if (d->sep == '-' || d->sep == '.' || d->v[0] >= 13) ev->day_first = true;
  if (d->v[1] >= 13) ev->month_first = true;
}

// The page's date order from its evidence, falling back on the caller's hint,
// then on the order the page's server always writes (dflt, 0 when none).
static int page_order(const date_evidence *ev, int hint, int dflt, int *hinted) {
  *hinted = 0;
  if (!ev->numeric) return ev->seen ? ORDLP_DATE_YMD : ORDLP_DATE_NONE;
  if (ev->day_first && ev->month_first) return ORDLP_DATE_AMBIGUOUS;
  if (ev->day_first) return ORDLP_DATE_DMY;
  if (ev->month_first) return ORDLP_DATE_MDY;
  if (hint != ORDLP_DATE_DMY && hint != ORDLP_DATE_MDY) return dflt ? dflt : ORDLP_DATE_AMBIGUOUS;
  *hinted = 1;
  return hint;
}

// Each text kept is scanned once: a date that does not end in the year reads
// the same under every order and takes its time at once; the others, like the
// dates read as their entries were stored, take their day-first time and keep
// their month-first one until the page's order picks one.
void resolve_dates(pctx *c) {
  ordlp_listing *l = c->out;
  date_evidence ev = ev_of(c->date_ev);
  for (size_t i = 0; c->dates && i < l->count; i++) {
    const char *text = c->dates[i];
    if (!text) continue;
    dshape d;
    page_date_shape(text, strlen(text), &d);
    weigh_date(&d, &ev);
    bool waits = d.ok && year_last(&d);
    l->entries[i].mtime_ms =
        date_in_zone(&d, waits ? ORDLP_DATE_DMY : ORDLP_DATE_NONE, c->zone_min);
    if (!waits) continue;
    c->mdy[i] = date_in_zone(&d, ORDLP_DATE_MDY, c->zone_min);
  }
  l->date_order = page_order(&ev, c->lim.date_hint, c->order_default, &l->date_hinted);
  int order = l->date_order;
  if (order == ORDLP_DATE_DMY) return;
  // Under neither order a date ending in the year has no time. No entry
  // waits while there are no month-first times (they come with the first
  // entry that keeps a date text or waits).
  for (size_t i = 0; c->mdy && i < l->count; i++)
    if (c->mdy[i] != k_no_mdy) l->entries[i].mtime_ms = order == ORDLP_DATE_MDY ? c->mdy[i] : -1;
}

// Eight bytes at p as one number.
static inline uint64_t eight(const char *p) {
  uint64_t w;
  memcpy(&w, p, 8);
  return w;
}

// Whether the text s/n is of the length of memo's (16 or 17 bytes) and has
// its day: the same bytes before its time.
static inline bool same_day(const day_memo &memo, const char *s, size_t n) {
  return memo.n && n == memo.n && eight(s) == memo.head[0] && eight(s + n - 13) == memo.head[1];
}

// The time of a fixed-layout date whose day is the memo's: only its time,
// "hh:mm" at its end, is read. False when that is not one.
static bool memo_time(const day_memo &memo, const char *s, size_t n, int zone_min, int64_t *mtime) {
  int hour = digit_pair(s + n - 5), minute = digit_pair(s + n - 2);
  if (s[n - 3] != ':' || (hour | minute) < 0) return false;
  civil c = {0, 0, 0, hour, minute, 0};
  *mtime = day_time_ms(memo.days, c, zone_min);
  return true;
}

bool fixed_date(const char *s, size_t n, int zone_min, int64_t *mtime, unsigned *ev,
                day_memo *memo) {
  if (memo && same_day(*memo, s, n)) {
    if (!memo_time(*memo, s, n, zone_min, mtime)) return false;
  } else {
    fixed_fields f;
    if (!fixed_form(s, n, &f)) return false;
    civil c = {f.year, f.month, f.day, f.hour, f.minute, 0};
    int64_t days = day_number(c.year, c.month, c.day);
    if (memo) *memo = day_memo{{eight(s), eight(s + n - 13)}, n, days};
    *mtime = day_time_ms(days, c, zone_min);
  }
  *ev = ev_bits(date_evidence{true, false, false, false});
  return true;
}

bool shaped_date(const char *s, size_t n, int zone_min, int64_t *mtime, int64_t *mdy,
                 unsigned *ev) {
  if (!as_written(s, n)) return false;
  dshape d;
  page_date_shape(s, n, &d);
  date_evidence e = {false, false, false, false};
  weigh_date(&d, &e);
  *ev = ev_bits(e);
  bool waits = d.ok && year_last(&d);
  *mtime = date_in_zone(&d, waits ? ORDLP_DATE_DMY : ORDLP_DATE_NONE, zone_min);
  if (waits) *mdy = date_in_zone(&d, ORDLP_DATE_MDY, zone_min);
  return true;
}

// The year of the day z, counted from 1970-01-01.
static int64_t days_to_year(int64_t z) {
  int64_t y = 1970 + z * 400 / 146097;
  while (days_from_civil(y + 1, 1, 1) <= z) y++;
  while (days_from_civil(y, 1, 1) > z) y--;
  return y;
}

// How far apart two times are.
static int64_t distance(int64_t a, int64_t b) { return a > b ? a - b : b - a; }

int64_t yearless_date(const dshape *d, int64_t now_ms) {
  if (!d->ok || !d->mon || d->nn != 3 || d->nd[0] > 2 || d->nd[1] > 2 || d->nd[2] != 2 ||
      now_ms < 0)
    return -1;
  const int64_t half_year_ms = 183LL * 86400 * 1000;
  int64_t year = days_to_year(now_ms / 86400000);
  int64_t best = -1;
  for (int64_t y = year - 1; y <= year + 1; y++) {
    dshape full = *d;
    full.v[1] = y;
    full.nd[1] = 4;
    full.v[2] = d->v[1];
    full.nd[2] = d->nd[1];
    full.v[3] = d->v[2];
    full.nd[3] = d->nd[2];
    full.nn = 4;
    full.has_off = 1;
    full.off_min = 0;
    int64_t t = date_from_shape(&full, ORDLP_DATE_NONE);
    if (t < 0 || t < now_ms - half_year_ms) continue;
    if (best < 0 || distance(t, now_ms) < distance(best, now_ms)) best = t;
  }
  return best;
}
