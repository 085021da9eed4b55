// SPDX-License-Identifier: MIT
// Byte counts and display dates as index pages write them, read from heap
// blocks of exactly their size so that any over-read is caught.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "listing/parse_internal.h"

namespace {

// Runs f over a copy of s in a heap block of exactly its size.
template <typename F>
int64_t on_exact(const std::string &s, F f) {
  // An empty text still gets a block of one byte, while f is told the length 0, so the pointer it
  // receives is valid in both cases.
  std::unique_ptr<char[]> p(new char[s.size() ? s.size() : 1]);
  if (!s.empty()) memcpy(p.get(), s.data(), s.size());
  // The block is freed when this returns, so f may hand back a number but must not keep the
  // pointer.
  return f(p.get(), s.size());
}

// The result is the byte count, or -1 for a text that is refused. The text reaches the parser
// without a terminating zero, so the parser has to stop by the length it is given.
int64_t size_of(const std::string &s) {
  return on_exact(s, [](const char *p, size_t n) { return ordlp_parse_size(p, n); });
}

// The order matters to numeric dates that end in the year, such as 1/2/2024. Dates that start with
// the year or name the month read the same under the orders tried in the table below.
int64_t date_of(const std::string &s, int order) {
  return on_exact(s, [order](const char *p, size_t n) { return ordlp_parse_date(p, n, order); });
}

// A count of -1 marks a text that must be refused. Zero is a real size, so it cannot serve as that
// mark.
struct size_case {
  const char *text;
  int64_t bytes;
};

// A separator is accepted as digit grouping, not as a decimal point: "1.500" is 1500 and "1.5" is
// refused. One text must keep to one separator, so "1,234.567" fails. The digits are limited as
// well as the value: a 1 behind 18 zeros is read, one more zero is refused. Some literals are
// split after a hex escape because the escape would otherwise swallow the digits that follow it.
const size_case k_sizes[] = {
    {"0", 0},
    {"007", 7},
    {"4096", 4096},
    {"4,096", 4096},
    {"1.500", 1500},
    {" 1 234 567 ", 1234567},
    {"12,34,567", 1234567},
    {"1'234", 1234},
    {"1.234", 1234},
    {"1\xC2\xA0"
     "234",
     1234},
    {"1\xE2\x80\x89"
     "234",
     1234},
    {"1\xE2\x80\xAF"
     "234",
     1234},
    {"1\xD9\xAC"
     "234",
     1234},
    {"1\xE2\x80\x99"
     "234",
     1234},
    {"\xC2\xA0\xE2\x80\xAF"
     "12\xC2\xA0",
     12},
    {"9223372036854775807", INT64_MAX},
    {"9,223,372,036,854,775,807", INT64_MAX},
    {"0000000000000000001", 1},
    // refused
    {"", -1},
    {"   ", -1},
    {"\xC2\xA0", -1},
    {"-", -1},
    {"1,234.567", -1},
    {"1.5", -1},
    {"1,2345", -1},
    {"1234,567", -1},
    {"1,2,345", -1},
    {"1,", -1},
    {",123", -1},
    {"1,,234", -1},
    {"4.0K", -1},
    {"12 KB", -1},
    {"+12", -1},
    {"-12", -1},
    {"1 234,567", -1},
    {"1\xC2\xA0"
     "234\xE2\x80\xAF"
     "567",
     -1},
    {"1\xC2", -1},
    {"1\xE2\x80", -1},
    {"12345678901234567890", -1},
    {"00000000000000000001", -1},
    {"9223372036854775808", -1},
    {"9,223,372,036,854,775,808", -1},
    {"99999999999999999999999999", -1},
};

TEST(Sizes, AcceptedAndRefusedForms) {
  for (const size_case &c : k_sizes) EXPECT_EQ(size_of(c.text), c.bytes) << '"' << c.text << '"';
  // A null text is refused even when a length comes with it.
  EXPECT_EQ(ordlp_parse_size(nullptr, 4), -1);
  // The length bounds the text: bytes after it are never looked at.
  EXPECT_EQ(ordlp_parse_size("12,345", 4), -1);
  // The first four bytes of "12,345" are "12,3", a group cut short, and are refused. The first
  // four bytes of "1234x" are a whole number, so the x does no harm.
  EXPECT_EQ(ordlp_parse_size("1234x", 4), 1234);
}

TEST(Sizes, TrimDropsAsciiAndUnicodeSpaces) {
  // The text mixes a tab, a three-byte thin space, a two-byte no-break space and a line end around
  // "a b". The blank between the letters has to survive.
  std::string s = "\t\xE2\x80\x89 a b\xC2\xA0\r\n";
  const char *p = s.data();
  size_t n = s.size();
  // trim moves the pointer and shortens the length in place, so the result is the pair p and n and
  // not a new string.
  trim(&p, &n);
  EXPECT_EQ(std::string(p, n), "a b");
  // A lone lead byte of a space is not a space.
  s = "a\xC2";
  // Assigning to s can move its bytes and trim has changed both variables, so p and n are taken
  // afresh before each call.
  p = s.data();
  n = s.size();
  trim(&p, &n);
  EXPECT_EQ(n, 2u);
  // A vertical tab counts as text here, although isspace would call it a blank. The spaces on both
  // sides go and the one byte stays.
  s = " \x0B ";
  p = s.data();
  n = s.size();
  trim(&p, &n);
  EXPECT_EQ(std::string(p, n), "\x0B");
}

// The value is 19724 days of 86400000 ms, which is 1704153600000, plus 37800000 ms for ten and a
// half hours.
constexpr int64_t k_jan2_1030 = 1704191400000;  // 2024-01-02 10:30 UTC

// A time of -1 marks a refused text. That is why texts that fall before 1970 are refused as well:
// a negative time could not be told from a failure.
struct date_case {
  const char *text;
  int order;
  int64_t ms;
};

// An offset is subtracted to reach UTC: 10:30 +0200 is 08:30, or 7200000 ms less than k_jan2_1030.
// 1970-01-01 00:30 +0100 would fall before the epoch and is refused, while -0100 gives 01:30, or
// 5400000. 1/2/2024 is 2 January month first and 1 February day first, 30 days apart, and is
// refused when no order is settled. With a day half, 12:00 AM is midnight and 12:00 PM is noon.
const date_case k_dates[] = {
    // shapes that need no order
    {"2024-01-02 10:30", ORDLP_DATE_NONE, k_jan2_1030},
    {"02-Jan-2024 10:30", ORDLP_DATE_NONE, k_jan2_1030},
    {"Jan 2, 2024 10:30", ORDLP_DATE_NONE, k_jan2_1030},
    {"2 January 2024 10:30:00", ORDLP_DATE_MDY, k_jan2_1030},
    {"2024 jan 02 10:30", ORDLP_DATE_NONE, k_jan2_1030},
    {"2024-01-02T10:30:00Z", ORDLP_DATE_NONE, k_jan2_1030},
    {"2024/01/02 10:30 UTC", ORDLP_DATE_NONE, k_jan2_1030},
    {"2024.01.02 10:30 gmt", ORDLP_DATE_NONE, k_jan2_1030},
    {" 2024-01-02\xC2\xA0"
     "10:30 ",
     ORDLP_DATE_NONE, k_jan2_1030},
    {"2024-01-02\xE2\x80\xAF"
     "10:30",
     ORDLP_DATE_NONE, k_jan2_1030},
    {"2024-01-02 10:30", ORDLP_DATE_DMY, k_jan2_1030},
    {"2024-01-02", ORDLP_DATE_NONE, 1704153600000},
    {"1970-01-01 00:00", ORDLP_DATE_NONE, 0},
    {"9999-12-31 23:59:59", ORDLP_DATE_NONE, 253402300799000},
    // numeric dates that end in the year
    {"1/2/2024 10:30:00 AM +00:00", ORDLP_DATE_MDY, k_jan2_1030},
    {"1/2/2024 10:30:00 AM +00:00", ORDLP_DATE_DMY, 1706783400000},
    {"1/2/2024 10:30:00 AM +00:00", ORDLP_DATE_NONE, -1},
    {"1/2/2024 10:30:00 AM +00:00", ORDLP_DATE_YMD, -1},
    {"1/2/2024 10:30:00 AM +00:00", ORDLP_DATE_AMBIGUOUS, -1},
    {"31/12/2024", ORDLP_DATE_MDY, -1},
    {"31/12/2024", ORDLP_DATE_DMY, 1735603200000},
    // offsets and zones
    {"2024-01-02 10:30 +0200", ORDLP_DATE_NONE, 1704184200000},
    {"2024-01-02 10:30 +02:00", ORDLP_DATE_NONE, 1704184200000},
    {"2024-01-02 10:30 +02", ORDLP_DATE_NONE, 1704184200000},
    {"2024-01-02 10:30 -0500", ORDLP_DATE_NONE, 1704209400000},
    {"2024-01-02T10:30+02:00", ORDLP_DATE_NONE, -1},
    {"2024-01-02 10:30 +1500", ORDLP_DATE_NONE, -1},
    {"2024-01-02 10:30 +0260", ORDLP_DATE_NONE, -1},
    {"2024-01-02 10:30 UTC +0100", ORDLP_DATE_NONE, -1},
    {"2024-01-02 10:30 +0100 +0100", ORDLP_DATE_NONE, -1},
    {"2024-01-02 10:30 Z UTC", ORDLP_DATE_NONE, -1},
    {"2024-01-02 10:30 CET", ORDLP_DATE_NONE, -1},
    {"1970-01-01 00:30 +0100", ORDLP_DATE_NONE, -1},
    {"1970-01-01 00:30 -0100", ORDLP_DATE_NONE, 5400000},
    // day halves
    {"2024-01-02 12:00 AM", ORDLP_DATE_NONE, 1704153600000},
    {"2024-01-02 12:00 PM", ORDLP_DATE_NONE, 1704196800000},
    {"2024-01-02 10:30 p.m.", ORDLP_DATE_NONE, 1704234600000},
    {"2024-01-02 10:30 a.m", ORDLP_DATE_NONE, k_jan2_1030},
    {"2024-01-02 00:30 PM", ORDLP_DATE_NONE, -1},
    {"2024-01-02 13:30 PM", ORDLP_DATE_NONE, -1},
    {"2024-01-02 PM", ORDLP_DATE_NONE, -1},
    {"2024-01-02 10:30 AM PM", ORDLP_DATE_NONE, -1},
    {"2024-01-02 \xEC\x98\xA4\xED\x9B\x84 10:05", ORDLP_DATE_NONE, 1704233100000},
    {"2024-01-02 \xEC\x98\xA4\xEC\xA0\x84 10:30:00", ORDLP_DATE_NONE, k_jan2_1030},
    {"2024/01/02 \xE5\x8D\x88\xE5\xBE\x8C"
     "11:00",
     ORDLP_DATE_NONE, 1704236400000},
    {"2024/01/02 \xE5\x8D\x88\xE5\x89\x8D"
     "10:30",
     ORDLP_DATE_NONE, k_jan2_1030},
    {"2024-01-02 \xE4\xB8\x8B\xE5\x8D\x88 10:05", ORDLP_DATE_NONE, 1704233100000},
    {"2024-01-02 \xE4\xB8\x8A\xE5\x8D\x88 12:00", ORDLP_DATE_NONE, 1704153600000},
    {"2024-01-02 \xEC\x98\xA4\xED\x9B\x84 10:05 PM", ORDLP_DATE_NONE, -1},
    {"2024-01-02 \xEC\x98\xA4\xED", ORDLP_DATE_NONE, -1},
    // calendar and time ranges
    {"2024-02-29", ORDLP_DATE_NONE, 1709164800000},
    {"2000-02-29", ORDLP_DATE_NONE, 951782400000},
    {"1900-02-29", ORDLP_DATE_NONE, -1},
    {"2100-02-29", ORDLP_DATE_NONE, -1},
    {"2023-02-29", ORDLP_DATE_NONE, -1},
    {"2024-04-31", ORDLP_DATE_NONE, -1},
    {"2024-13-01", ORDLP_DATE_NONE, -1},
    {"2024-00-10", ORDLP_DATE_NONE, -1},
    {"2024-01-00", ORDLP_DATE_NONE, -1},
    {"1969-12-31", ORDLP_DATE_NONE, -1},
    {"10000-01-01", ORDLP_DATE_NONE, -1},
    {"2024-01-02 24:00", ORDLP_DATE_NONE, -1},
    {"2024-01-02 10:60", ORDLP_DATE_NONE, -1},
    {"2024-01-02 10:30:60", ORDLP_DATE_NONE, -1},
    {"2024-01-02 10", ORDLP_DATE_NONE, -1},
    {"2024-01-02 10:3", ORDLP_DATE_NONE, -1},
    {"2024-01-02 100:30", ORDLP_DATE_NONE, -1},
    {"2024-01-02 10:30:00.5", ORDLP_DATE_NONE, -1},
    {"2024-1-2 1:05", ORDLP_DATE_NONE, 1704157500000},
    // refused shapes
    {"Tue, 02 Jan 2024 10:30:00 GMT", ORDLP_DATE_NONE, -1},
    {"02 Jan Feb 2024", ORDLP_DATE_NONE, -1},
    {"Jan 2024", ORDLP_DATE_NONE, -1},
    {"02-Jan-24", ORDLP_DATE_NONE, -1},
    {"20240102", ORDLP_DATE_NONE, -1},
    {"2024-01-02 1234567890", ORDLP_DATE_NONE, -1},
    {"1 2 3 4 5 6 7 8 9", ORDLP_DATE_NONE, -1},
    {"2024-01-02 10:30 #", ORDLP_DATE_NONE, -1},
    {"2024-01-02 T 10:30", ORDLP_DATE_NONE, k_jan2_1030},
    {"2024-01-02 10:30 T", ORDLP_DATE_NONE, -1},
    {"", ORDLP_DATE_NONE, -1},
    {"-", ORDLP_DATE_NONE, -1},
    {"  ", ORDLP_DATE_NONE, -1},
};

TEST(Dates, AcceptedAndRefusedForms) {
  for (const date_case &c : k_dates)
    EXPECT_EQ(date_of(c.text, c.order), c.ms) << '"' << c.text << "\" order " << c.order;
  // As with sizes, a null text is refused whatever length comes with it.
  EXPECT_EQ(ordlp_parse_date(nullptr, 10, ORDLP_DATE_DMY), -1);
}

TEST(Dates, CivilDayCount) {
  EXPECT_EQ(days_from_civil(1970, 1, 1), 0);
  // The day count itself goes below zero before 1970. Refusing such dates is left to the code that
  // reads texts.
  EXPECT_EQ(days_from_civil(1969, 12, 31), -1);
  // The 10957 days to 2000-01-01 plus 31 and 29 make 11017, which holds only if 2000 is a leap
  // year.
  EXPECT_EQ(days_from_civil(2000, 3, 1), 11017);
  EXPECT_EQ(days_from_civil(2024, 1, 2), 19724);
  EXPECT_EQ(dim(2024, 2), 29);
  // A century year is a leap year only when 400 divides it, so 1900 has 28 days in February and
  // 2000 has 29.
  EXPECT_EQ(dim(1900, 2), 28);
  EXPECT_EQ(dim(2000, 2), 29);
  EXPECT_EQ(dim(2023, 12), 31);
  // A month out of range has 0 days, so no day number from 1 up can fit in it.
  EXPECT_EQ(dim(2023, 13), 0);
}

// Texts of every length up to the fixed layouts', in blocks of exactly their
// size, before any day is remembered and after: none is read past its end,
// and only a full date of a fixed layout is read as one.
TEST(Dates, FixedLayoutsReadNoFurtherThanTheText) {
  const std::string full = "02-Jan-2024 10:30";
  // A zeroed memo holds no remembered day. The first pass meets the short texts in that state, and
  // its last length, the full 17 bytes, fills the memo for the second pass.
  day_memo memo = {};
  for (int pass = 0; pass < 2; pass++) {
    for (size_t n = 0; n <= full.size(); n++) {
      // The block ends where the text ends, so a read of a fixed layout's 17th byte in a shorter
      // text leaves the block. Length 0 gets one byte to keep the pointer valid.
      std::unique_ptr<char[]> s(new char[n ? n : 1]);
      memcpy(s.get(), full.data() + full.size() - n, n);  // the text's last n bytes
      int64_t t = -2;
      unsigned ev = 0;
      EXPECT_EQ(fixed_date(s.get(), n, 0, &t, &ev, &memo), n == full.size()) << n;
    }
  }
  // The length kept in the memo shows that the full date was remembered, so the second pass did
  // run against a filled memo.
  EXPECT_EQ(memo.n, full.size());
}

// The layouts that index pages write most are read by a shortcut; a space
// at the end sends the same text through the general scan, which must find
// the same shape, whether the text is a date or only looks like one.
TEST(Dates, CommonLayoutsShapeLikeAnyText) {
  // The order of the list matters because one memo serves it from top to bottom. The later entries
  // repeat days already read, with good and broken times, so a remembered day must not let a bad
  // time such as "1x:59" through.
  const char *const texts[] = {
      "02-Jan-2024 10:30",
      "31-dec-1999 23:59",
      "02-JAN-2024 10:30",
      "02-Utc-2024 10:30",
      "02-Jxn-2024 10:30",
      "02-J.n-2024 10:30",
      "02-Jan-2024 10:3x",
      "2x-Jan-2024 10:30",
      "02-Jan-2024 10-30",
      "02-Jan-2024T10:30",
      "02 Jan 2024 10:30",
      "02/Jan/2024 10:30",
      "02-May-2024 99:99",
      "2024-01-02 10:30",
      "2024-13-45 99:99",
      "0000-00-00 00:00",
      "2024-01-0x 10:30",
      "2024-01-02T10:30",
      "2024/01/02 10:30",
      "2024-01-02 10.30",
      "2024-01-02  0:30",
      "+024-01-02 10:30",
      "29-Feb-2023 10:30",
      "29-Feb-2024 10:30",
      "01-Jan-1970 00:00",
      "1970-01-01 23:59",
      "31-Apr-2024 10:30",
      "2024-02-29 00:00",
      // Days read before, with other times.
      "02-Jan-2024 23:59",
      "02-Jan-2024 1x:59",
      "02-Jan-2024 10-30",
      "02-Jan-2024 24:00",
      "02-Jan-2024 00:00",
      "2024-01-02 10:30",
      "2024-01-02 10:3x",
      "2024-01-02 10.30",
      "2024-01-02 23:60",
      "29-Feb-2023 10:30",
      "29-Feb-2023 11:30",
      "02-Jan-2024 10:30",
  };
  day_memo memo = {};  // one memo across all texts, as across a page's rows
  for (const char *t : texts) {
    std::string s(t), spaced = s + " ";
    // Both shapes start uninitialised and are compared field by field below, so date_shape has to
    // set those fields even when it refuses a text.
    dshape a, b;
    date_shape(s.data(), s.size(), &a);
    date_shape(spaced.data(), spaced.size(), &b);
    // A date of a fixed layout takes its time straight from its fields: the
    // time the general scan gives, in any zone.
    for (int zone : {0, 330, -720}) {
      // The value -2 is neither a date nor the refusal -1, so a reader that reports success
      // without storing a time is noticed.
      int64_t direct = -2, remembered = -2;
      unsigned ev = 0, ev2 = 0;
      // The null memo makes this a reading from the text alone. The next call uses the shared memo
      // and must reach the same decision and the same time.
      bool fixed = fixed_date(s.data(), s.size(), zone, &direct, &ev, nullptr);
      EXPECT_EQ(fixed, fixed_date(s.data(), s.size(), zone, &remembered, &ev2, &memo)) << t;
      // A text that merely resembles a fixed layout has no direct time to compare, but its two
      // shapes are still compared after this loop.
      if (!fixed) continue;
      // The shape comes from the text with the added space, so this time was worked out by the
      // general path and not by the shortcut under test.
      EXPECT_EQ(direct, date_in_zone(&b, ORDLP_DATE_NONE, zone)) << t << " zone " << zone;
      EXPECT_EQ(remembered, direct) << t << " zone " << zone;
      EXPECT_EQ(ev, 1u) << t;
    }
    EXPECT_EQ(a.ok, b.ok) << t;
    EXPECT_EQ(a.nn, b.nn) << t;
    // The comparison covers eight number slots and not just the first nn, so unused slots must
    // also come out the same on both paths.
    for (int i = 0; i < 8; i++) {
      EXPECT_EQ(a.v[i], b.v[i]) << t << " number " << i;
      EXPECT_EQ(a.nd[i], b.nd[i]) << t << " number " << i;
    }
    EXPECT_EQ(a.mon, b.mon) << t;
    EXPECT_EQ(a.ampm, b.ampm) << t;
    EXPECT_EQ(a.has_off, b.has_off) << t;
    EXPECT_EQ(a.off_min, b.off_min) << t;
    EXPECT_EQ(a.sep, b.sep) << t;
  }
}

TEST(Dates, ShapeOfADateText) {
  dshape d;
  std::string s = "05.06.2024 10:30 +05:30";
  date_shape(s.data(), s.size(), &d);
  EXPECT_EQ(d.ok, 1);
  // The five numbers are 5, 6, 2024, 10 and 30. The offset is not among them: it is kept apart as
  // 5 * 60 + 30 = 330 minutes.
  EXPECT_EQ(d.nn, 5);
  EXPECT_EQ(d.sep, '.');
  EXPECT_EQ(d.has_off, 1);
  EXPECT_EQ(d.off_min, 330);
  // This holds for a numeric date that ends in the year, the shape whose day and month cannot be
  // told apart without an order.
  EXPECT_TRUE(year_last(&d));
  s = "Jan 2, 2024";
  date_shape(s.data(), s.size(), &d);
  EXPECT_EQ(d.mon, 1);
  EXPECT_EQ(d.sep, 0);
  // The year is written last here too, but the month is named, so the text needs no order and
  // gives no evidence for one.
  EXPECT_FALSE(year_last(&d));
  s = "2024 Weds";
  date_shape(s.data(), s.size(), &d);
  // One unknown word is enough to refuse the whole text.
  EXPECT_EQ(d.ok, 0);
}

// A page's date texts (null: an entry without one), the caller's hint and the
// order the page gets.
struct page_case {
  // The field hinted is 1 only when the caller's hint settled the order. It stays 0 when the dates
  // themselves did, even if the hint agreed.
  std::vector<const char *> dates;
  int hint;
  int order;
  int hinted;
};

// A number above 12 settles the order for the page: 13/06/2024 forces day first against a
// month-first hint. With 13/01 and 01/13 on one page the evidence conflicts, and no hint can
// settle it. Dashes or dots between the numbers mean day first without a hint. Pages whose texts
// need no order, or are mere dashes, get the year-first order, and a page without date texts gets
// none.
const page_case k_pages[] = {
    {{}, ORDLP_DATE_DMY, ORDLP_DATE_NONE, 0},
    {{nullptr, nullptr}, ORDLP_DATE_DMY, ORDLP_DATE_NONE, 0},
    {{"2024-01-02 10:30", nullptr}, ORDLP_DATE_NONE, ORDLP_DATE_YMD, 0},
    {{"-", "-"}, ORDLP_DATE_MDY, ORDLP_DATE_YMD, 0},
    {{"", nullptr}, ORDLP_DATE_NONE, ORDLP_DATE_YMD, 0},
    {{"not a date"}, ORDLP_DATE_NONE, ORDLP_DATE_NONE, 0},
    {{"05/06/2024", "07/08/2024"}, ORDLP_DATE_NONE, ORDLP_DATE_AMBIGUOUS, 0},
    {{"05/06/2024", "07/08/2024"}, ORDLP_DATE_YMD, ORDLP_DATE_AMBIGUOUS, 0},
    {{"05/06/2024", "07/08/2024"}, ORDLP_DATE_DMY, ORDLP_DATE_DMY, 1},
    {{"05/06/2024", "07/08/2024"}, ORDLP_DATE_MDY, ORDLP_DATE_MDY, 1},
    {{"05/06/2024", "07/08/2024", "13/06/2024"}, ORDLP_DATE_MDY, ORDLP_DATE_DMY, 0},
    {{"05-06-2024"}, ORDLP_DATE_MDY, ORDLP_DATE_DMY, 0},
    {{"05.06.2024 10:30"}, ORDLP_DATE_NONE, ORDLP_DATE_DMY, 0},
    {{"12/31/2024"}, ORDLP_DATE_DMY, ORDLP_DATE_MDY, 0},
    // A text that is not a date gives no evidence, even if it starts like one.
    {{"13/06/2024 junk", "05/06/2024"}, ORDLP_DATE_MDY, ORDLP_DATE_MDY, 1},
    {{"13/01/2024", "01/13/2024"}, ORDLP_DATE_DMY, ORDLP_DATE_AMBIGUOUS, 0},
    {{"2024-01-02", "05/06/2024"}, ORDLP_DATE_NONE, ORDLP_DATE_AMBIGUOUS, 0},
    {{"02-Jan-2024 10:30", "Jan 2, 2024"}, ORDLP_DATE_DMY, ORDLP_DATE_YMD, 0},
};

// Runs the page-order decision over entries carrying the given date texts.
struct page_run {
  // The decision runs inside the constructor, so the results can be read as soon as the object
  // exists. The context points into this object's own vectors and the texts are owned by it, so a
  // page_run must not be copied.
  explicit page_run(const page_case &pc)
      : entries(pc.dates.size()), mdy(pc.dates.size(), k_no_mdy) {
    // The texts are strdup copies because the context takes writable strings that the destructor
    // releases with free. An entry without a date keeps its null, which free accepts.
    for (const char *d : pc.dates) texts.push_back(d ? strdup(d) : nullptr);
    for (ordlp_entry &e : entries) e = ordlp_entry{nullptr, 0, 0, -1, -1};
    listing.entries = entries.data();
    listing.count = entries.size();
    ctx.lim.date_hint = pc.hint;
    ctx.out = &listing;
    ctx.dates = texts.data();
    ctx.mdy = mdy.data();
    resolve_dates(&ctx);
  }
  ~page_run() {
    for (char *t : texts) free(t);
  }
  std::vector<ordlp_entry> entries;
  std::vector<int64_t> mdy;
  std::vector<char *> texts;
  ordlp_listing listing{};
  pctx ctx{};
};

TEST(PageOrder, EvidenceHintsAndAmbiguity) {
  for (const page_case &pc : k_pages) {
    page_run r(pc);
    std::string desc = "page of " + std::to_string(pc.dates.size()) + " hint " +
                       std::to_string(pc.hint) +
                       (pc.dates.empty() || !pc.dates[0] ? "" : " first ") +
                       (pc.dates.empty() || !pc.dates[0] ? "" : pc.dates[0]);
    EXPECT_EQ(r.listing.date_order, pc.order) << desc;
    EXPECT_EQ(r.listing.date_hinted, pc.hinted) << desc;
    for (size_t i = 0; i < pc.dates.size(); i++) {
      // The page must give an entry the time its text has when read alone under the page's order,
      // so a wrong order shows up in the times too. An entry without a text keeps -1.
      int64_t want = pc.dates[i] ? date_of(pc.dates[i], pc.order) : -1;
      EXPECT_EQ(r.entries[i].mtime_ms, want) << desc << " entry " << i;
    }
  }
}

TEST(PageOrder, AmbiguousPageStillReadsOtherShapes) {
  // page_run reads only the dates and the hint, so the last two values are unused. The first and
  // third dates contradict each other, which costs those two their times but not the dates that
  // start with the year or name the month.
  page_run r({{"13/01/2024", "2024-01-02 10:30", "01/13/2024", nullptr, "Jan 2, 2024 10:30"},
              ORDLP_DATE_DMY,
              0,
              0});
  EXPECT_EQ(r.listing.date_order, ORDLP_DATE_AMBIGUOUS);
  EXPECT_EQ(r.entries[0].mtime_ms, -1);
  EXPECT_EQ(r.entries[1].mtime_ms, k_jan2_1030);
  EXPECT_EQ(r.entries[2].mtime_ms, -1);
  EXPECT_EQ(r.entries[3].mtime_ms, -1);
  EXPECT_EQ(r.entries[4].mtime_ms, k_jan2_1030);
}

TEST(PageOrder, HintDecidesEveryNumericDate) {
  // The numbers in both dates are 12 or less, so the page offers no evidence and the hint decides:
  // 01/02 is 2 January and 03/04 is 4 March.
  page_run r({{"01/02/2024 10:30", "03/04/2024"}, ORDLP_DATE_MDY, 0, 0});
  EXPECT_EQ(r.listing.date_order, ORDLP_DATE_MDY);
  EXPECT_EQ(r.entries[0].mtime_ms, k_jan2_1030);
  EXPECT_EQ(r.entries[1].mtime_ms, 1709510400000);  // 2024-03-04
}

}  // namespace
