// The value text form: one type character ('@' + base type, + 32 when set)
// and a self-delimiting payload.  Writers append to a string block; readers
// work against an explicit end and refuse bad text with a numbered message.
#include <array>
#include <cerrno>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "emi/emi.h"
#include "kiv/dstr.h"
#include "kiv/dutl.h"
#include "util/kiv_assert.h"

namespace {

// Base type 1 gives 'A' unset and 'a' set. read_one undoes this with the low five bits and a
// comparison with 0x60.
char type_char(int bt, bool set) { return char(0x40 + bt + (set ? 0x20 : 0)); }

}  // namespace

// Writes one value and returns the block, which may have moved, so callers must go on with the
// returned pointer. The variant only matters to the write_text of storage types; scalars come out
// the same in both forms. An unset scalar is its type character alone.
dstr* dutl_write_value(mtxid pool, dstr* out, const dval* cell, int variant) {
  KIV_NIL(cell);
  if (!out && !(out = dstr_create(pool, nullptr, 0))) return nullptr;
  bool set = dval_is_set(cell);
  if (dval_is_generic(cell)) {
    if (!set) return dstr_append_char(pool, out, type_char(BT_GENERIC, false));
    if (!(out = dstr_append_char(pool, out, type_char(BT_GENERIC, true)))) return nullptr;
    // A set generic is its own type character followed by the full text of the held value. The
    // mark is removed from a copy because the cell is const, and without that the recursion would
    // not end.
    dval v = *cell;
    dval_set_generic(&v, 0);
    return dutl_write_value(pool, out, &v, variant);
  }
  int bt = dval_get_gnrcbt(cell);
  KIV_ASSERT(bt != BT_BAD && bt != BT_POINTER && bt <= BT_LAST);
  if (dval_bt_has_storage(bt)) return dtype_get(bt)->write_text(pool, out, cell, variant);
  char t[48];
  int n = 0;
  t[n++] = type_char(bt, set);
  if (set && bt == BT_FLOAT)
    n += snprintf(t + n, sizeof t - size_t(n), "%.16g", double(dval_get_float(cell)));
  else if (set && bt == BT_BOOLEAN)
    t[n++] = dval_get_ival(cell) ? '1' : '0';
  else if (set && bt != BT_VOID)
    n += dutl_int_text(t + n, dval_get_ival(cell));
  return dstr_append(pool, out, t, n);
}

dstr* dutl_dval2asc(mtxid pool, dstr* out, const dval* cell) {
  return dutl_write_value(pool, out, cell, DUTL_TEXT);
}

dstr* dutl_dval2wire(mtxid pool, dstr* out, const dval* cell) {
  return dutl_write_value(pool, out, cell, DUTL_WIRE);
}

// --- Number scanners ---------------------------------------------------------------

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Accumulates decimal digits from p, saturating at limit.
const char* digits(const char* p, const char* end, int64_t limit, int64_t* v) {
  // Saturating at each digit keeps the sum far inside 64 bits however long the run is. The scan
  // still consumes all digits, so the caller resumes after the number and not in its middle.
  int64_t x = 0;
  for (; p < end && is_digit(*p); p++) {
    x = x * 10 + (*p - '0');
    if (x > limit) x = limit;
  }
  *v = x;
  return p;
}

}  // namespace

const char* dutl_scan_count(const char* p, const char* end, int32_t* out) {
  // At least one digit is required and a sign is refused, unlike dutl_scan_int, which accepts an
  // empty run as 0.
  if (p >= end || !is_digit(*p)) return nullptr;
  int64_t v;
  p = digits(p, end, INT32_MAX, &v);
  *out = int32_t(v);
  return p;
}

const char* dutl_scan_int(const char* p, const char* end, int32_t* out) {
  const char* q = p;
  while (q < end && (*q == '-' || is_digit(*q))) q++;
  // The run converts like strtol in base 10: one optional sign, then digits.
  bool neg = p < q && *p == '-';
  int64_t v;
  // The limit is one above INT32_MAX so that "-2147483648" keeps its magnitude; a positive
  // 2147483648 is clamped below. The whole run is consumed even if the digits stop early: "12-5"
  // yields 12 and returns the position after the 5.
  digits(p + (neg ? 1 : 0), q, int64_t(INT32_MAX) + 1, &v);
  if (neg) v = -v;
  *out = int32_t(v > INT32_MAX ? INT32_MAX : v);
  return q;
}

namespace {

// "00" "01" ... "99": two digits at a time.
constexpr auto DIGIT_PAIRS = [] {
  std::array<char, 200> a{};
  for (int i = 0; i < 100; i++) {
    a[size_t(2 * i)] = char('0' + i / 10);
    a[size_t(2 * i + 1)] = char('0' + i % 10);
  }
  return a;
}();

}  // namespace

// Builds the digits backwards in tmp, two per division, then copies them out. For -1234 it places
// "34", then "12", then the sign, and returns 5. No terminator is written, and buf needs room for
// up to 11 characters.
int dutl_int_text(char* buf, int32_t v) {
  char tmp[12];
  char* end = tmp + sizeof tmp;
  char* p = end;
  // Negating in unsigned arithmetic gives the right magnitude for INT32_MIN, where negating the
  // int would overflow.
  uint32_t u = v < 0 ? 0u - uint32_t(v) : uint32_t(v);
  for (; u >= 100; u /= 100) {
    p -= 2;
    memcpy(p, &DIGIT_PAIRS[2 * (u % 100)], 2);
  }
  // What is left is below 100. A single digit is written alone to avoid a leading zero, and this
  // is also how 0 becomes "0".
  if (u >= 10) {
    p -= 2;
    memcpy(p, &DIGIT_PAIRS[2 * u], 2);
  } else {
    *--p = char('0' + u);
  }
  if (v < 0) *--p = '-';
  auto n = int(end - p);
  memcpy(buf, p, size_t(n));
  return n;
}

// Clamps to 32 bits on every platform, whatever the width of long. Since errno is cleared first,
// ERANGE afterwards tells a clamped result from a genuine INT32_MAX or INT32_MIN.
int32_t kv_strtol32(const char* s, const char** endp, int base) {
  char* e;
  errno = 0;
  long long v = strtoll(s, &e, base);
  if (endp) *endp = e;
  if (v > INT32_MAX) {
    errno = ERANGE;
    return INT32_MAX;
  }
  if (v < INT32_MIN) {
    errno = ERANGE;
    return INT32_MIN;
  }
  return int32_t(v);
}

// --- Reading ------------------------------------------------------------------------

namespace {

const char* bad_text() {
  EMI_PUSH(2, DUTL_MSG_BAD_TEXT);
  return nullptr;
}

// The span of a real number: sign, digits, "." and digits, exponent; or one
// of the words "%.16g" writes for infinities and not-a-number.
const char* float_span(const char* p, const char* end) {
  if (p < end && (*p == '-' || *p == '+')) p++;
  for (const char* w : {"inf", "nan"}) {
    size_t n = strlen(w);
    // The length test comes first so that memcmp never reads past end.
    if (size_t(end - p) >= n && memcmp(p, w, n) == 0) return p + n;
  }
  while (p < end && is_digit(*p)) p++;
  if (p < end && *p == '.')
    for (p++; p < end && is_digit(*p);) p++;
  if (p < end && (*p == 'e' || *p == 'E')) {
    const char* q = p + 1;
    if (q < end && (*q == '-' || *q == '+')) q++;
    // An exponent counts only if it has a digit. For "1.5e+" the span ends after "1.5" and the
    // rest is left for the next reader.
    if (q < end && is_digit(*q)) {
      while (q < end && is_digit(*q)) q++;
      p = q;
    }
  }
  return p;
}

// Rounds to the nearest float; beyond the largest float by half a unit or
// more the result is infinite.
float narrow(double d) {
  // Halfway between the largest float and the next step above it. Testing here avoids converting a
  // double outside float's range, which C++ leaves undefined; 1e39 becomes infinity.
  constexpr double limit = 0x1.ffffffp127;
  if (std::isnan(d)) return std::nanf("");
  if (d >= limit) return INFINITY;
  if (d <= -limit) return -INFINITY;
  return float(d);
}

const char* read_scalar(int bt, bool set, const char* text, dval* dst, dutl_reader* rd) {
  if (!set || bt == BT_VOID) {
    dval_set(dst, bt, set ? INIT : 0, MTXID_BAD, 0);
    return text + 1;
  }
  if (bt == BT_FLOAT) {
    const char* q = float_span(text + 1, rd->end);
    // strtod needs a terminated string, but the text ends at rd->end, so the span is copied. An
    // empty span reads as 0.
    std::string num(text + 1, q);
    dval_set(dst, BT_FLOAT, INIT, MTXID_BAD, 0);
    dval_set_float(dst, narrow(strtod(num.c_str(), nullptr)));
    return q;
  }
  int32_t v;
  const char* q = dutl_scan_int(text + 1, rd->end, &v);
  if (bt == BT_BOOLEAN) v = v != 0;  // a boolean is 0 or 1, whatever the digits
  dval_set(dst, bt, INIT, MTXID_BAD, v);
  return q;
}

// Decodes the type character and picks the reader; dutl_read_value has already made sure that
// there is a character at text.
const char* read_one(mtxid pool, const char* text, dval* dst, dutl_reader* rd) {
  auto c = static_cast<unsigned char>(*text);
  int bt = c & 0x1F;
  bool set = c >= 0x60;
  if (bt == BT_BAD || bt == BT_POINTER || bt > BT_LAST) return bad_text();
  if (bt == BT_GENERIC) {
    if (!set) {
      dval_set(dst, BT_GENERIC, 0, pool, 0);
      return text + 1;
    }
    // Going back through dutl_read_value checks the end again and counts a level, so a long chain
    // of nested generics stops at DUTL_MAX_DEPTH. The held value is read straight into dst and
    // marked generic only on success.
    const char* q = dutl_read_value(pool, text + 1, dst, rd);
    if (q) dval_set_generic(dst, 1);
    return q;
  }
  if (!dval_bt_has_storage(bt)) return read_scalar(bt, set, text, dst, rd);
  const dtype_ops* ops = dtype_find(bt);
  if (!ops || !ops->read_text) return bad_text();
  return ops->read_text(pool, text, dst, rd);
}

}  // namespace

const char* dutl_read_value(mtxid pool, const char* text, dval* dst, dutl_reader* rd) {
  KIV_NIL(dst);
  // Readers of storage types get the same rd, so values they read through this function share one
  // depth count, which bounds the recursion on hostile or damaged text.
  if (!text || text >= rd->end || rd->depth >= DUTL_MAX_DEPTH) return bad_text();
  rd->depth++;
  const char* q = read_one(pool, text, dst, rd);
  rd->depth--;
  return q;
}

const char* dutl_asc2dval(mtxid pool, const char* text, dval* dst) {
  // A null text gets a null end and is refused with the usual message in dutl_read_value.
  return dutl_asc2dval(pool, text, text ? text + strlen(text) : nullptr, dst);
}

// Returns the position after the value and does not require it to be end, so a caller expecting
// exactly one value compares the two.
const char* dutl_asc2dval(mtxid pool, const char* text, const char* end, dval* dst) {
  dutl_reader rd = {end, DUTL_TEXT, 0};
  return dutl_read_value(pool, text, dst, &rd);
}

const char* dutl_wire2dval(mtxid pool, const char* text, const char* end, dval* dst) {
  dutl_reader rd = {end, DUTL_WIRE, 0};
  return dutl_read_value(pool, text, dst, &rd);
}
