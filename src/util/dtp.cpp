// The date/time parser.  A free-form text is matched against sixteen
// top-level formats, each a list of element parsers; some elements are
// themselves tables of lists (date, datey, time, reltime).  Every element and
// every list works on a copy of the whole parse state (position, broken-down
// time, zone, separator, relative offset) that is written back only when it
// matched, so a failed try leaves nothing behind for the next one.
#include "util/dtp.h"

#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/Env.h"
#include "platform/platform_errno.h"
#include "util/mfil.h"

namespace {

bool g_trace = false;
dtp_clock_fn g_clock = nullptr;

constexpr int DTP_EINVAL = 22;
constexpr int DTP_ERANGE = 34;
// Numbers are read saturating here: any larger count of seconds, minutes,
// hours or days lies far outside the 32-bit range and fails later anyway.
constexpr int64_t NUMBER_CAP = 1000000000000;
constexpr int64_t YEAR_CAP = 1000000;  // the same for years
constexpr int TEST_LINE_MAX = 999;     // characters the test driver reads per line

void trace(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void trace(const char* fmt, ...) {
  if (!g_trace) return;
  va_list ap;
  va_start(ap, fmt);
  vprintf(fmt, ap);
  va_end(ap);
}

int32_t fail(int err) {
  platform_errno = err;
  return -1;
}

bool fits32(int64_t v) { return v >= INT32_MIN && v <= INT32_MAX; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_lower(char c) { return c >= 'a' && c <= 'z'; }
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n'; }
const char* skip_space(const char* p) {
  while (is_space(*p)) p++;
  return p;
}

int64_t floor_div(int64_t a, int64_t b) {
  int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

bool leap_year(int64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// Checks the fields of a broken-down time against the calendar.
bool calendar_ok(const struct tm& tm) {
  static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (tm.tm_mon < 0 || tm.tm_mon > 11) return false;
  int dim = kDays[tm.tm_mon] + (tm.tm_mon == 1 && leap_year(int64_t(tm.tm_year) + 1900));
  return tm.tm_mday >= 1 && tm.tm_mday <= dim && tm.tm_hour >= 0 && tm.tm_hour <= 23 &&
         tm.tm_min >= 0 && tm.tm_min <= 59 && tm.tm_sec >= 0 && tm.tm_sec <= 59;
}

bool same_fields(const struct tm& a, const struct tm& b) {
  return a.tm_year == b.tm_year && a.tm_mon == b.tm_mon && a.tm_mday == b.tm_mday &&
         a.tm_hour == b.tm_hour && a.tm_min == b.tm_min && a.tm_sec == b.tm_sec;
}

void trace_tm(const char* what, const struct tm& tm) {
  trace("%s mktime, %.4d/%.2d/%.2d %.2d:%.2d:%.2d dst=%d\n", what, tm.tm_year + 1900,
        tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, tm.tm_isdst);
}

// The checked conversion of a broken-down time read as local time: false when
// the run-time library cannot convert it or has to normalise it (a date that
// does not exist, or a local time skipped by a daylight-saving change).
bool local_time(const struct tm& tm, int64_t& result) {
  struct tm c = tm;
  c.tm_isdst = -1;
  trace_tm("Before", c);
  time_t t = mktime(&c);
  trace_tm("After", c);
  if (!same_fields(tm, c)) return false;
  if (t == time_t(-1)) {
    // -1 is also one second before 1970: tell it from a failure.
    struct tm back;
    if (!localtime_r(&t, &back) || !same_fields(tm, back)) return false;
  }
  result = t;
  return true;
}

// --- Element parsers -----------------------------------------------------------

enum E : int8_t {
  NONE, DATE, DATEY, YEAR, MONTH, MNAME, DAY, TIME, RELTIME, HOUR, MINUTE, SECOND, TIMEZONE,
  AMPM, SEP, PREVSEP, COLON, PLUSMINUS, DAYS, HOURS, MINUTES, SECONDS, DAYOW, PUNCT, END,
  E_COUNT
};

const char* const kElemName[E_COUNT] = {
    "none",    "date",     "datey",    "year",   "month",     "mname",   "day",
    "time",    "reltime",  "hour",     "minute", "second",    "timezone", "ampm",
    "sep",     "prevsep",  "colon",    "plusminus", "days",   "hours",   "minutes",
    "seconds", "dayow",    "punct",    "end"};

struct Form {
  int n;
  E e[8];
};
template <class... T>
constexpr Form F(T... e) {
  return Form{int(sizeof...(T)), {e...}};
}

const Form kDateForms[] = {F(MONTH, SEP, DAY), F(DAY, SEP, MNAME), F(MNAME, SEP, DAY),
                           F(DAY, PUNCT, MNAME), F(MNAME, PUNCT, DAY)};
const Form kDateyForms[] = {F(MONTH, SEP, DAY, PREVSEP, YEAR), F(YEAR, SEP, MONTH, PREVSEP, DAY),
                            F(DAY, SEP, MNAME, PREVSEP, YEAR), F(DAY, PUNCT, MNAME, PUNCT, YEAR),
                            F(MNAME, DAY, PUNCT, YEAR)};
const Form kTimeForms[] = {F(HOUR, COLON, MINUTE, COLON, SECOND, AMPM, PUNCT, TIMEZONE),
                           F(HOUR, COLON, MINUTE, AMPM, PUNCT, TIMEZONE),
                           F(HOUR, AMPM, PUNCT, TIMEZONE)};
const Form kReltimeForms[] = {F(PLUSMINUS, DAYS, COLON, HOURS, COLON, MINUTES, COLON, SECONDS),
                              F(PLUSMINUS, HOURS, COLON, MINUTES, COLON, SECONDS),
                              F(PLUSMINUS, MINUTES, COLON, SECONDS), F(PLUSMINUS, SECONDS)};

const Form kTopForms[] = {
    F(DAYOW, PUNCT, DATE, TIME, PUNCT, YEAR, TIMEZONE, END),
    F(DAYOW, PUNCT, DATEY, TIME, END),
    F(DAYOW, PUNCT, DATEY, END),
    F(DAYOW, PUNCT, DATE, TIME, END),
    F(DAYOW, PUNCT, DATE, END),
    F(DATEY, TIME, END),
    F(DATEY, END),
    F(DATE, TIME, PUNCT, YEAR, TIMEZONE, END),
    F(DATE, TIME, END),
    F(DATE, END),
    F(TIME, PUNCT, DAYOW, PUNCT, DATEY, TIMEZONE, END),
    F(TIME, PUNCT, DAYOW, PUNCT, DATE, TIMEZONE, END),
    F(TIME, DATEY, TIMEZONE, END),
    F(TIME, DATE, TIMEZONE, END),
    F(TIME, END),
    F(RELTIME, END),
};

struct Name {
  const char* text;
  int value;
};
const Name kMonthNames[] = {
    {"january", 0}, {"february", 1}, {"march", 2},     {"april", 3},    {"may", 4},
    {"june", 5},    {"july", 6},     {"august", 7},    {"september", 8}, {"october", 9},
    {"november", 10}, {"december", 11}, {"jan", 0},    {"feb", 1},      {"mar", 2},
    {"apr", 3},     {"may", 4},      {"jun", 5},       {"jul", 6},      {"aug", 7},
    {"sep", 8},     {"oct", 9},      {"nov", 10},      {"dec", 11}};
const Name kDayNames[] = {{"sunday", 0},   {"monday", 1}, {"tuesday", 2}, {"wednesday", 3},
                          {"thursday", 4}, {"friday", 5}, {"saturday", 6}, {"sun", 0},
                          {"mon", 1},      {"tue", 2},    {"wed", 3},      {"thu", 4},
                          {"fri", 5},      {"sat", 6}};
// Zone names with their offsets in seconds west of UTC.
const Name kZoneNames[] = {{"gmt", 0},     {"utc", 0},     {"ast", 14400}, {"adt", 10800},
                           {"est", 18000}, {"edt", 14400}, {"cst", 21600}, {"cdt", 18000},
                           {"mst", 25200}, {"mdt", 21600}, {"pst", 28800}, {"pdt", 25200},
                           {"yst", 32400}, {"ydt", 28800}, {"hst", 36000}, {"hdt", 32400}};

// What one parse attempt has found so far.
struct State {
  const char* p;  // the rest of the lower-cased text
  struct tm tm;
  int zone = -1;  // seconds west of UTC; -1 while no zone was named
  char sep = 0;   // the date's separator
  int sign = 1;
  int64_t days = 0, hours = 0, minutes = 0, seconds = 0;  // relative, signed
  bool rel = false;
};

// The first name of the table that begins the text at s.p; consumes it.
template <size_t N>
const Name* take_name(State& s, const Name (&table)[N]) {
  for (const Name& n : table) {
    size_t len = strlen(n.text);
    if (strncmp(s.p, n.text, len) == 0) {
      s.p = skip_space(s.p + len);
      return &n;
    }
  }
  return nullptr;
}

// A decimal number: a digit must come first; all its digits are consumed.
bool take_number(State& s, int64_t& v) {
  if (!is_digit(*s.p)) return false;
  v = 0;
  for (; is_digit(*s.p); s.p++)
    if (v < NUMBER_CAP) v = v * 10 + (*s.p - '0');
  if (v > NUMBER_CAP) v = NUMBER_CAP;
  s.p = skip_space(s.p);
  return true;
}

bool take_ranged(State& s, int64_t lo, int64_t hi, int& out) {
  int64_t v;
  if (!take_number(s, v) || v < lo || v > hi) return false;
  out = int(v);
  return true;
}

bool take_char(State& s, char c) {
  if (*s.p != c) return false;
  s.p = skip_space(s.p + 1);
  return true;
}

bool take_relative(State& s, int64_t& field) {
  int64_t v;
  if (!take_number(s, v)) return false;
  field = v * s.sign;
  s.rel = true;
  return true;
}

bool run_element(E id, State& s);

bool run_form(const Form& f, State& s) {
  for (int i = 0; i < f.n; i++)
    if (!run_element(f.e[i], s)) return false;
  return true;
}

// A table of lists: the first list whose elements all match wins.
template <size_t N>
bool run_table(const char* name, const Form (&forms)[N], State& s) {
  for (size_t i = 0; i < N; i++) {
    trace("  %s format: %d\n", name, int(i + 1));
    State t = s;
    if (run_form(forms[i], t)) {
      trace("  matched: %s\n", name);
      s = t;
      return true;
    }
    trace("  missed: %s\n", name);
  }
  return false;
}

bool element(E id, State& s) {
  int64_t v;
  switch (id) {
    case NONE:
      return false;
    case DATE:
      return run_table("date", kDateForms, s);
    case DATEY:
      return run_table("datey", kDateyForms, s);
    case TIME:
      return run_table("time", kTimeForms, s);
    case RELTIME:
      return run_table("reltime", kReltimeForms, s);
    case YEAR:
      if (!take_number(s, v)) return false;
      if (v <= 68)
        s.tm.tm_year = int(v + 100);
      else if (v <= 99)
        s.tm.tm_year = int(v);
      else if (v >= 1900)
        s.tm.tm_year = int((v < YEAR_CAP ? v : YEAR_CAP) - 1900);
      else
        return false;
      return true;
    case MONTH:
      if (!take_ranged(s, 1, 12, s.tm.tm_mon)) return false;
      s.tm.tm_mon--;
      return true;
    case MNAME: {
      const Name* n = take_name(s, kMonthNames);
      if (n) s.tm.tm_mon = n->value;
      return n != nullptr;
    }
    case DAY:
      return take_ranged(s, 1, 31, s.tm.tm_mday);
    case HOUR:
      return take_ranged(s, 0, 23, s.tm.tm_hour);
    case MINUTE:
      return take_ranged(s, 0, 59, s.tm.tm_min);
    case SECOND:
      return take_ranged(s, 0, 59, s.tm.tm_sec);
    case TIMEZONE:
      if (s.zone < 0)
        if (const Name* n = take_name(s, kZoneNames)) s.zone = n->value;
      return true;
    case AMPM: {
      char c = s.p[0];
      if (c != 'a' && c != 'p') return true;
      size_t len = s.p[1] == 'm' ? 2 : !is_lower(s.p[1]) ? 1 : 0;
      if (len == 0) return true;  // a word that merely begins with a or p
      int& h = s.tm.tm_hour;
      if (h > 12) return false;
      if (c == 'a' && h == 12) h = 0;
      if (c == 'p' && h >= 1 && h <= 11) h += 12;
      s.p = skip_space(s.p + len);
      return true;
    }
    case SEP:
      if (*s.p != '/' && *s.p != '-') return false;
      s.sep = *s.p;
      return take_char(s, s.sep);
    case PREVSEP:
      return s.sep != 0 && take_char(s, s.sep);
    case COLON:
      return take_char(s, ':');
    case PLUSMINUS:
      if (*s.p != '+' && *s.p != '-') return false;
      s.sign = *s.p == '+' ? 1 : -1;
      return take_char(s, *s.p);
    case DAYS:
      return take_relative(s, s.days);
    case HOURS:
      return take_relative(s, s.hours);
    case MINUTES:
      return take_relative(s, s.minutes);
    case SECONDS:
      return take_relative(s, s.seconds);
    case DAYOW:
      return take_name(s, kDayNames) != nullptr;
    case PUNCT:
      if (*s.p == ',' || *s.p == '.') take_char(s, *s.p);
      return true;
    case END:
      return *s.p == 0;
    case E_COUNT:
      break;
  }
  return false;
}

bool run_element(E id, State& s) {
  State t = s;
  bool ok = element(id, t);
  trace("    %s: %s\n", ok ? "matched" : "missed", kElemName[id]);
  if (ok) s = t;
  return ok;
}

// --- Raw, ISO and free forms -------------------------------------------------

// "i" and decimal digits, or "x" and up to 32 bits of hexadecimal digits.
bool raw_form(const char* text, int32_t& result) {
  if (text[0] != 'i' && text[0] != 'x') return false;
  bool hex = text[0] == 'x';
  const char* digits = text + 1;
  if (*digits == 0) return false;
  uint64_t v = 0;
  for (const char* p = digits; *p; p++) {
    int d;
    if (is_digit(*p))
      d = *p - '0';
    else if (hex && *p >= 'a' && *p <= 'f')
      d = *p - 'a' + 10;
    else if (hex && *p >= 'A' && *p <= 'F')
      d = *p - 'A' + 10;
    else
      return false;
    if (v <= UINT32_MAX) v = v * (hex ? 16 : 10) + d;
  }
  if (v > (hex ? uint64_t(UINT32_MAX) : uint64_t(INT32_MAX))) {
    result = fail(DTP_EINVAL);
  } else {
    // A hexadecimal text is the 32-bit pattern of the time.
    result = int32_t(uint32_t(v));
    platform_errno = 0;
  }
  return true;
}

bool take_digits(const char*& p, int n, int& out) {
  out = 0;
  for (int i = 0; i < n; i++, p++) {
    if (!is_digit(*p)) return false;
    out = out * 10 + (*p - '0');
  }
  return true;
}

const char* skip_blanks(const char* p) {
  while (*p == ' ') p++;
  return p;
}

// 2006-12-20T10:30:00, then Z, +hh:mm, -hhmm or nothing.  zone tells whether
// a zone was given; corr is the seconds to add to the fields read as UTC.
bool iso_form(const char* p, struct tm& tm, bool& zone, int& corr) {
  memset(&tm, 0, sizeof tm);
  int year, mon;
  p = skip_blanks(p);
  if (!take_digits(p, 4, year) || *p++ != '-' || !take_digits(p, 2, mon) || *p++ != '-' ||
      !take_digits(p, 2, tm.tm_mday))
    return false;
  p = skip_blanks(p);
  if (*p++ != 'T') return false;
  p = skip_blanks(p);
  if (!take_digits(p, 2, tm.tm_hour) || *p++ != ':' || !take_digits(p, 2, tm.tm_min) ||
      *p++ != ':' || !take_digits(p, 2, tm.tm_sec))
    return false;
  p = skip_blanks(p);
  zone = false;
  corr = 0;
  if (*p == 'Z') {
    zone = true;
    p++;
  } else if (*p == '+' || *p == '-') {
    int sign = *p++ == '+' ? -1 : 1;
    int hh, mm;
    if (!take_digits(p, 2, hh)) return false;
    if (*p == ':') p++;
    if (!take_digits(p, 2, mm)) return false;
    zone = true;
    corr = sign * (hh * 60 + mm) * 60;
  }
  p = skip_blanks(p);
  if (*p != 0) return false;
  tm.tm_year = year - 1900;
  tm.tm_mon = mon - 1;
  return true;
}

// The seconds of broken-down fields plus rel.  With a zone the fields are
// checked against the calendar and read in that zone (offset: the seconds to
// add to them read as UTC); without one they are local time.  A date that
// does not exist fails with bad_date, a result beyond 32 bits with 22.
int32_t to_seconds(const struct tm& tm, bool zone, int64_t offset, int64_t rel, int bad_date) {
  int64_t r;
  if (zone) {
    if (!calendar_ok(tm)) return fail(bad_date);
    r = mkgmtime(&tm) + offset;
  } else if (!local_time(tm, r)) {
    return fail(bad_date);
  }
  r += rel;
  if (!fits32(r)) return fail(DTP_EINVAL);
  platform_errno = 0;
  return int32_t(r);
}

// The result of the free-form attempt that matched.
int32_t free_result(const State& s) {
  if (s.zone >= 0) trace("Entered timezone = %d\n", s.zone);
  int64_t rel = s.rel ? s.seconds + (s.minutes + (s.hours + s.days * 24) * 60) * 60 : 0;
  return to_seconds(s.tm, s.zone >= 0, s.zone, rel, DTP_EINVAL);
}

int64_t now() { return g_clock ? g_clock() : int64_t(time(nullptr)); }

int64_t year2seconds(int y) {
  int64_t base = int64_t(y) * 31536000;
  trace("year2seconds(%d) = %" PRId64 " before leap adjustment\n", y, base);
  // Leap days of the years from 1970 up to the year before.
  int64_t leap = floor_div(int64_t(y) + 369, 400) + floor_div(int64_t(y) + 1, 4) -
                 floor_div(int64_t(y) + 69, 100);
  int64_t r = base + leap * 86400;
  trace("year2seconds(%d) = %" PRId64 "\n", y, r);
  return r;
}

int64_t month2seconds(int m, bool leap) {
  static const int64_t kStart[12] = {0,        2678400,  5097600,  7776000,
                                     10368000, 13046400, 15638400, 18316800,
                                     20995200, 23587200, 26265600, 28857600};
  int i = ((m % 12) + 12) % 12;
  int64_t r = kStart[i] + (leap && i > 1 ? 86400 : 0);
  trace("month2seconds(%d,%d) = %" PRId64 "\n", m, int(leap), r);
  return r;
}

// --- Test driver -------------------------------------------------------------

// The run-time library's text of a time (with its newline); a negative time
// cannot be converted: empty, platform_errno 22.
std::string time_text(int64_t t) {
  char buf[64];
  time_t tt = time_t(t);
  tzset();
  if (t < 0 || !ctime_r(&tt, buf)) {
    platform_errno = DTP_EINVAL;
    return "";
  }
  return buf;
}

std::string parse_outcome(const char* text, const char* nl) {
  int32_t r = dtp_parse(text);
  int err = platform_errno;
  if (r == -1 && err != 0) {
    const char* what = err == DTP_EINVAL   ? "*** input error"
                       : err == DTP_ERANGE ? "*** date out of range"
                                           : "*** unknown error";
    return std::string(what) + nl;
  }
  std::string t = time_text(r);
  return t.empty() ? nl : t;
}

bool read_number(const char* s, int64_t& v) {
  char* end;
  errno = 0;
  long long x = strtoll(s, &end, 10);
  if (end == s || *end != 0 || errno != 0 || !fits32(x)) return false;
  v = x;
  return true;
}

const char* loop_test(int argc, const char* const* argv) {
  int64_t start, end, incr;
  if (argc != 5 || !read_number(argv[2], start) || !read_number(argv[3], end) ||
      !read_number(argv[4], incr) || incr == 0) {
    printf("Usage: %s [-l start end incr]|[file]\n", argv[0] ? argv[0] : "");
    return "Failed looptest";
  }
  int64_t step = incr < 0 ? -incr : incr;
  for (int64_t t = start; t < end && t >= 0; t += step) {
    std::string text = time_text(t);
    int32_t r = dtp_parse(text.c_str());
    if (incr < 0) printf("%.8" PRIx32 "  %s", uint32_t(t), text.c_str());
    if (r != t) {
      printf("Time conversion failed, %" PRId64 " != %" PRId32 " != %s", t, r, text.c_str());
      return "Failed looptest";
    }
  }
  return "Passed looptest";
}

// One line of at most max characters, with its newline; false at the end.
bool read_line(MFIL* f, std::string& line, size_t max) {
  line.clear();
  char c;
  while (line.size() < max && mfil_read(&c, 1, 1, f) == 1) {
    line += c;
    if (c == '\n') break;
  }
  return !line.empty();
}

void file_test(const char* name, std::string& result) {
  MFIL* f = mfil_open(name, "r");
  if (!f) {
    result = "Cannot open file";
    return;
  }
  std::string line;
  while (read_line(f, line, TEST_LINE_MAX)) {
    if (!line.empty() && line.back() == '\n') line.pop_back();
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line[0] == 'q') break;
    if (line[0] == '#') continue;
    if (line == "debug") {
      g_trace = !g_trace;
      continue;
    }
    printf("%31s:\t", line.c_str());
    fputs(parse_outcome(line.c_str(), "\n").c_str(), stdout);
  }
  mfil_close(f);
  result.clear();
}

}  // namespace

int64_t mkgmtime(const struct tm* tm) {
  int64_t year = int64_t(tm->tm_year) + 1900;
  int64_t r = year2seconds(tm->tm_year - 70) + month2seconds(tm->tm_mon, leap_year(year)) +
              tm->tm_sec +
              (tm->tm_min + int64_t(tm->tm_hour) * 60 + (int64_t(tm->tm_mday) - 1) * 1440) * 60;
  trace("mkgmtime for %.4d-%.2d-%.2dT%.2d:%.2d:%.2d returns %" PRId64 "\n", tm->tm_year + 1900,
        tm->tm_mon + 1, tm->tm_mday, tm->tm_hour, tm->tm_min, tm->tm_sec, r);
  return r;
}

int32_t dtp_parse(const char* text) {
  if (!text) return fail(DTP_EINVAL);
  int32_t raw;
  if (raw_form(text, raw)) return raw;
  size_t len = strlen(text);
  if (len >= size_t(DTP_MAX_TEXT)) return fail(DTP_EINVAL);

  trace("checking %s for ISO format\n", text);
  struct tm tm;
  bool zone;
  int corr;
  if (iso_form(text, tm, zone, corr)) {
    trace("matched for ISO %.4d-%.2d-%.2dT%.2d:%.2d:%.2d tzcorr=%d\n", tm.tm_year + 1900,
          tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, corr);
    return to_seconds(tm, zone, corr, 0, DTP_ERANGE);
  }

  // Free forms: today's local date at midnight unless the text says otherwise.
  tzset();
  time_t t = time_t(now());
  struct tm today;
  if (!localtime_r(&t, &today)) return fail(DTP_EINVAL);
  today.tm_hour = today.tm_min = today.tm_sec = 0;

  char low[DTP_MAX_TEXT];
  for (size_t i = 0; i <= len; i++) {
    char c = text[i];
    low[i] = c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
  }
  const char* start = skip_space(low);

  int n = 0;
  for (const Form& f : kTopForms) {
    trace("format: %d\n", ++n);
    State s;
    s.p = start;
    s.tm = today;
    if (run_form(f, s)) return free_result(s);
  }
  return fail(DTP_EINVAL);
}

const char* dtp_test(int argc, const char* const* argv) {
  thread_local std::string result;
  if (Env_Get("ZEP_DTP_DEBUG")) g_trace = true;
  result.clear();
  std::string_view arg = argc > 1 && argv[1] ? argv[1] : "";
  if (argc < 2 || arg == "-") {
    result = "No interactive test support in this build";
  } else if (arg == "-l") {
    result = loop_test(argc, argv);
  } else if (arg == "-t" && argc == 3) {
    result = parse_outcome(argv[2] ? argv[2] : "", "");
  } else if (arg == "-d") {
    g_trace = !g_trace;
  } else {
    file_test(argv[1], result);
  }
  fflush(stdout);
  return result.c_str();
}

void dtp_set_clock(dtp_clock_fn now) { g_clock = now; }
