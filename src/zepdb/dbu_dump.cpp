// Writing and reading the dump's lines and fields.
#include "zepdb/dbu_dump.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "platform/message.h"

namespace {

FILE* g_out = nullptr;  // dump stream; standard output when null
FILE* g_in = nullptr;   // load stream; standard input when null

FILE* out_stream() { return g_out ? g_out : stdout; }

void default_fail() { exit(1); }
void (*g_fail)() = default_fail;
int g_counter = 0;  // records of the current table
// Holds -1 when empty. There is room for a single byte, so a reader may look ahead by one
// character and no more.
int g_pushed = -1;  // one byte of push-back

// The next byte of the load stream, after the push-back; carriage returns
// are dropped wherever they occur.  Every reading primitive goes through it.
inline int next() {
  if (g_pushed >= 0) {
    int c = g_pushed;
    g_pushed = -1;
    return c;
  }
  FILE* in = g_in ? g_in : stdin;
  int c;
  // End of input differs from a carriage return, so it ends this loop and reaches the caller as
  // EOF.
  do c = getc_unlocked(in);
  while (c == '\r');
  return c;
}

[[noreturn]] void write_failed() { dbu_dump_fail("Unable to write, aborting\n"); }
[[noreturn]] void illegal() { dbu_dump_fail("Illegal data in input stream, aborting\n"); }

inline void expect(int c) {
  if (next() != c) illegal();
}

// The dump stream belongs to one thread: the stream lock is not taken.
void put(const char* s, size_t n) {
  if (n && fwrite_unlocked(s, 1, n, out_stream()) != n) write_failed();
}
void put(const char* s) { put(s, strlen(s)); }
void putch(char c) {
  if (putc_unlocked(c, out_stream()) == EOF) write_failed();
}
void line(const char* a, const char* b = "") {
  put(a);
  put(b);
  putch('\n');
}

// Reads a decimal length of 1 to 10 digits, no larger than max, up to the newline.
long read_length(long max) {
  long v = 0;
  int digits = 0;
  for (int c = next(); c != '\n'; c = next()) {
    // EOF is negative and fails the digit test too, so a length cut off by the end of the input is
    // refused here.
    if (c < '0' || c > '9' || ++digits > 10) illegal();
    v = v * 10 + (c - '0');
    // Testing after every digit keeps v at or below max before the next multiplication, so it
    // cannot overflow however many digits follow.
    if (v > max) illegal();
  }
  if (digits == 0) illegal();
  return v;
}

// Reads the value of an "x:" field into buf (at most cap - 1 bytes) up to
// the newline; the field letter has been read.  0 null, 1 value.
int read_number_text(char* buf, int cap) {
  int c = next();
  if (c == 'n') {
    expect('\n');
    return 0;
  }
  if (c != ':') illegal();
  int n = 0;
  for (c = next(); c != '\n'; c = next()) {
    if (c == EOF || n + 1 >= cap) illegal();
    buf[n++] = static_cast<char>(c);
  }
  buf[n] = '\0';
  // An empty value after the colon is malformed; a missing number has its own form, the letter n.
  if (n == 0) illegal();
  return 1;
}

// Matches the keyword byte by byte and returns the rest of the line. One byte of push-back is
// enough to leave another line intact because version, platform, schemaversion, table and Section
// begin with different characters, so a different line fails on its first one. The result lives in
// a static buffer that the next successful call overwrites, so callers copy it first.
const char* keyword_line(const char* keyword) {
  static char value[DBU_HEADER_MAX + 1];
  for (const char* k = keyword; *k; ++k) {
    int c = next();
    if (c != *k) {
      dbu_load_ungetc(c);
      return nullptr;
    }
  }
  int c = next();
  if (c != ' ') {
    dbu_load_ungetc(c);
    return nullptr;
  }
  int n = 0;
  for (c = next(); c != '\n'; c = next()) {
    if (c == EOF) illegal();
    if (n < DBU_HEADER_MAX) value[n++] = static_cast<char>(c);  // the rest is dropped
  }
  value[n] = '\0';
  return value;
}

void count_record() {
  if (++g_counter % 1000 == 0) Msg_Print(MSG_OUT, ".");
}

}  // namespace

void dbu_dump_set_output(FILE* out) { g_out = out; }
void dbu_load_set_input(FILE* in) {
  g_in = in;
  // A byte pushed back from the former stream must not turn up as the first byte of the new one.
  g_pushed = -1;
}
void dbu_dump_set_fail_handler(void (*fail)()) { g_fail = fail ? fail : default_fail; }

void dbu_dump_fail(const char* message) {
  Msg_Print(MSG_ERROR, "%s", message);
  g_fail();
  exit(1);  // a handler that returns still ends the process
}

int dbu_schema_number(const char* version) {
  // A schema version starts with 0, which tells it from a release such as "4.5"; the latter gives
  // -1. Digits are taken up to the first other character, and the bound on v stops the loop at
  // seven significant digits, well inside an int.
  if (!version || version[0] != '0') return -1;
  long v = 0;
  for (const char* p = version; *p >= '0' && *p <= '9' && v < 1000000; ++p) v = v * 10 + (*p - '0');
  return static_cast<int>(v);
}

// ---- writing

void dbu_dump_version(const char* v) { line("version ", v); }
void dbu_dump_platform(const char* v) { line("platform ", v); }
void dbu_dump_schemaversion(const char* v) { line("schemaversion ", v); }

void dbu_dump_table(const char* name) {
  g_counter = 0;
  line("table ", name);
}

// Reports the count of records closed by dbu_dump_re since dbu_dump_table and writes it in
// brackets after the name. The loader does its own counting and reads past this part of the line.
void dbu_dump_tblend(const char* name) {
  Msg_Print(MSG_OUT, "%d records.\n", g_counter);
  char count[32];
  snprintf(count, sizeof count, " (%d)", g_counter);
  put("tblend ");
  put(name);
  line(count);
}

void dbu_dump_rs() { line("rs"); }
void dbu_dump_re() {
  count_record();
  line("re");
}
int dbu_dump_counter() { return g_counter; }

void dbu_dump_int(const char* v) { v ? line("i:", v) : line("in"); }
void dbu_dump_float(const char* v) { v ? line("f:", v) : line("fn"); }

void dbu_dump_string(const char* v) {
  if (!v) return line("sn");
  if (!strpbrk(v, "\n\r")) return line("s:", v);
  // Line ends cannot travel in a string field: drop them and say so.
  std::string clean;
  for (const char* p = v; *p; ++p)
    if (*p != '\n' && *p != '\r') clean += *p;
  Msg_Print(MSG_WARNING, "Newline encountered in string attribute, removing newline (new value %s).\n",
            clean.c_str());
  line("s:", clean.c_str());
}

void dbu_dump_text(const char* v) {
  if (!v) return line("tn");
  dbu_dump_text_n(v, strlen(v));
}

// The length in the head counts characters before escaping, and the body is broken after every
// DBU_TEXT_LINE of those, so an output line with escapes can be longer than 80. A tab (9) goes out
// as a backslash and a closing bracket (41): a, tab, b becomes tx3 and a body line of four
// characters. dbu_load_text counts in the same way, so both must change together.
void dbu_dump_text_n(const char* v, size_t n) {
  char head[32];
  snprintf(head, sizeof head, "tx%zu\n", n);
  put(head);
  for (size_t i = 0; i < n; ++i) {
    // No break is written before character 0 or after the last one; the end marker brings its own
    // newline. An empty text therefore has one empty body line.
    if (i && i % DBU_TEXT_LINE == 0) putch('\n');
    // Characters that need no escape go out as one run up to the line's end.
    size_t run = i, stop = std::min(n, (i / DBU_TEXT_LINE + 1) * DBU_TEXT_LINE);
    while (run < stop && static_cast<unsigned char>(v[run]) >= 32 && v[run] != '\\') ++run;
    if (run > i) {
      put(v + i, run - i);
      // The loop's own increment then moves to the first character after the run. A run stops at a
      // multiple of the line length at the latest, so the line break test above sees that
      // position.
      i = run - 1;
      continue;
    }
    unsigned char c = static_cast<unsigned char>(v[i]);
    if (c == '\\') {
      put("\\\\", 2);
    } else {
      putch('\\');
      putch(static_cast<char>(c + 32));
    }
  }
  put("\nte\n", 4);
}

void dbu_dump_binary(const unsigned char* v) {
  // The first four bytes give the length, most significant first. A null pointer and a length of
  // zero are both written as the null form, so a reader cannot tell them apart.
  unsigned long n = v ? (static_cast<unsigned long>(v[0]) << 24 | v[1] << 16 | v[2] << 8 | v[3]) : 0;
  if (n == 0) return line("bn");
  char head[32];
  snprintf(head, sizeof head, "bi%lu\n", n);
  put(head);
  for (unsigned long i = 0; i < n; ++i) {
    if (i && i % DBU_BINARY_LINE == 0) putch('\n');
    // Each byte becomes two letters from A to P, high half first: 0x4F is written as E and P.
    putch(static_cast<char>('A' + (v[4 + i] >> 4)));
    putch(static_cast<char>('A' + (v[4 + i] & 15)));
  }
  put("\nbe\n", 4);
}

int dbu_dump_section_start(const char* name) {
  name ? line("Section START ", name) : line("Section START");
  return 1;
}
int dbu_dump_section_item(const char* text) {
  dbu_dump_string(text);
  return 1;
}
int dbu_dump_section_end() {
  line("Section END");
  return 1;
}

void dbu_dump_finish() {
  // The stream buffers its output, so a full disk may show up only at this flush; ending without
  // it could pass off a cut dump as complete.
  if (fflush(out_stream()) != 0 || ferror(out_stream())) write_failed();
}

// ---- reading

int dbu_load_getc() { return next(); }

// A negative value such as EOF empties the push-back instead of being stored, and the next read
// asks the stream again.
void dbu_load_ungetc(int c) { g_pushed = c < 0 ? -1 : c; }

void dbu_load_expect(int c) { expect(c); }

void dbu_load_expect_text(const char* text) {
  for (; *text; ++text) expect(static_cast<unsigned char>(*text));
}

const char* dbu_load_version() { return keyword_line("version"); }
const char* dbu_load_platform() { return keyword_line("platform"); }
const char* dbu_load_schemaversion() { return keyword_line("schemaversion"); }

void dbu_load_table(const char* name) {
  // The name must match exactly, so the caller has to ask for the tables in the order in which the
  // dump holds them.
  dbu_load_expect_text("table ");
  dbu_load_expect_text(name);
  expect('\n');
  g_counter = 0;
}

void dbu_load_tblend(const char*) {
  dbu_load_expect_text("tblend");
  for (int c = next(); c != '\n'; c = next())
    if (c == EOF) illegal();
  Msg_Print(MSG_OUT, "%d records.\n", g_counter);
}

int dbu_load_rs() {
  int c = next();
  if (c == 't') {
    // The t begins the tblend line, and dbu_load_tblend expects to read that line from its first
    // letter.
    dbu_load_ungetc(c);
    return 0;
  }
  if (c != 'r') illegal();
  dbu_load_expect_text("s\n");
  return 1;
}

void dbu_load_re() {
  dbu_load_expect_text("re\n");
  count_record();
}
int dbu_load_counter() { return g_counter; }

int dbu_load_int(int* value) {
  expect('i');
  int c = next();
  if (c == 'n') {
    expect('\n');
    return 0;
  }
  if (c != ':') illegal();
  // An optional minus, then digits, in at most DBU_NUMBER_MAX - 1
  // characters; the value must fit 32 bits.
  c = next();
  bool minus = c == '-';
  int n = minus ? 1 : 0, digits = 0;
  if (minus) c = next();
  long long v = 0;
  for (; c != '\n'; c = next()) {
    if (c < '0' || c > '9' || ++n >= DBU_NUMBER_MAX) illegal();
    ++digits;
    v = v * 10 + (c - '0');
    // One more than INT_MAX is let through here because it is valid after a minus: -2147483648
    // passes, while the same digits without a sign are refused by the test after the loop.
    // Stopping here also keeps v far from overflowing.
    if (v > static_cast<long long>(INT_MAX) + 1) illegal();
  }
  if (!digits) illegal();
  if (minus) v = -v;
  if (v > INT_MAX) illegal();
  *value = static_cast<int>(v);
  return 1;
}

int dbu_load_float(float* value) {
  expect('f');
  char buf[DBU_NUMBER_MAX];
  if (!read_number_text(buf, sizeof buf)) return 0;
  // strtof alone would also take forms such as "inf", "nan", hexadecimal and leading blanks, so
  // the characters are limited first.
  if (strspn(buf, "0123456789+-.eE") != strlen(buf)) illegal();
  char* end = nullptr;
  float v = strtof(buf, &end);
  // Leftover characters, as in "1-2", and values too large for a float, as in "1e99", are refused.
  if (*end || !std::isfinite(v)) illegal();
  *value = v;
  return 1;
}

int dbu_load_string(char* buffer, int limit) {
  expect('s');
  int c = next();
  if (c == 'n') {
    expect('\n');
    return 0;
  }
  if (c != ':' || limit < 1) illegal();
  int n = 0, result = 1;
  // The line is read to its newline even when the buffer is full, so that the next read starts on
  // a fresh field after a cut value.
  for (c = next(); c != '\n'; c = next()) {
    if (c == EOF) illegal();
    if (n < limit - 1)
      buffer[n++] = static_cast<char>(c);
    else
      result = -1;
  }
  buffer[n] = '\0';
  return result;
}

long dbu_load_text(std::string* out, long max, bool* null) {
  expect('t');
  int c = next();
  if (null) *null = (c == 'n');
  if (c == 'n') {
    expect('\n');
    out->clear();
    return 0;
  }
  if (c != 'x') illegal();
  long n = read_length(max);
  out->clear();
  // The length is a claim made by the input, so at most 1 MiB is set aside at once; beyond that
  // the string grows as characters really arrive.
  out->reserve(static_cast<size_t>(n < (1L << 20) ? n : (1L << 20)));
  for (long i = 0; i < n; ++i) {
    // The newline after each full line belongs to the layout, not to the text, and is not counted
    // in n.
    if (i && i % DBU_TEXT_LINE == 0) expect('\n');
    c = next();
    if (c == '\\') {
      c = next();
      if (c == '\\')
        ;
      else if (c > 32 && c < 64)
        c -= 32;
      else
        illegal();
    } else if (c < 32) {  // raw control bytes are never written; EOF lands here too
      illegal();
    }
    out->push_back(static_cast<char>(c));
  }
  dbu_load_expect_text("\nte\n");
  return n;
}

long dbu_load_binary(std::string* out, long max) {
  expect('b');
  int c = next();
  long n = 0;
  if (c == 'n') {
    expect('\n');
  } else if (c == 'i') {
    n = read_length(max);
  } else {
    illegal();
  }
  // The four length bytes are stored for the null form as well, as zeros, so a caller can rely on
  // at least four bytes in the result.
  out->assign(4, '\0');
  (*out)[0] = static_cast<char>(n >> 24);
  (*out)[1] = static_cast<char>(n >> 16);
  (*out)[2] = static_cast<char>(n >> 8);
  (*out)[3] = static_cast<char>(n);
  if (c == 'n') return 0;
  out->reserve(4 + static_cast<size_t>(n < (1L << 20) ? n : (1L << 20)));
  for (long i = 0; i < n; ++i) {
    if (i && i % DBU_BINARY_LINE == 0) expect('\n');
    int h = next(), l = next();
    // EOF lies outside A to P, so a body cut short is refused here. E and P give 4 * 16 + 15 = 79,
    // which is 0x4F again.
    if (h < 'A' || h > 'P' || l < 'A' || l > 'P') illegal();
    out->push_back(static_cast<char>((h - 'A') * 16 + (l - 'A')));
  }
  dbu_load_expect_text("\nbe\n");
  return n;
}

void dbu_load_section_start(const char* name) {
  dbu_load_expect_text("Section START");
  if (name) {
    expect(' ');
    dbu_load_expect_text(name);
  }
  expect('\n');
}

int dbu_load_section_item(char* buffer, int limit) {
  int c = next();
  dbu_load_ungetc(c);
  // An item is a string field and begins with a small s; the capital S can only begin the end
  // line. The character was pushed back, so both branches read their line whole.
  if (c == 'S') {
    dbu_load_expect_text("Section END\n");
    return 0;
  }
  return dbu_load_string(buffer, limit);
}

void dbu_load_reset() {
  g_pushed = -1;
  g_counter = 0;
}
