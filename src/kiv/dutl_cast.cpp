// Casts between base types.  New scalars, strings and binaries are built in
// one shared result cell; values passed on unchanged or copied use the
// temporary-cell stack.
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "emi/emi.h"
#include "kiv/bnry.h"
#include "kiv/dstr.h"
#include "kiv/dutl.h"
#include "platform/platform_errno.h"
#include "util/dtp.h"
#include "util/kiv_assert.h"

namespace {

// Overwritten by the next cast that builds a new value or an unset result, so a caller must use or
// copy the result before casting again.
dval result_cell;

// Gives each pair its own number as long as base types stay below 32: from 2 to 3 is 67, from 3 to
// 2 is 98. Being constexpr, it can serve as a case label.
constexpr int key(int from, int to) { return from * 32 + to; }

// Relies on the base types from BT_ENUM to BT_TIME being consecutive; a type inserted between them
// becomes castable to and from integers.
bool is_integral_object(int bt) { return bt >= BT_ENUM && bt <= BT_TIME; }

dval* scalar_result(int bt, int32_t v) {
  dval_set(&result_cell, bt, INIT, MTXID_BAD, v);
  return &result_cell;
}

dval* float_result(float f) {
  dval_set(&result_cell, BT_FLOAT, INIT, MTXID_BAD, 0);
  dval_set_float(&result_cell, f);
  return &result_cell;
}

dval* string_result(mtxid pool, const char* text, int32_t len) {
  return dstr_make_value(pool, &result_cell, text, len) ? &result_cell : nullptr;
}

dval* binary_result(mtxid pool, const unsigned char* bytes, int32_t len) {
  return bnry_make_value(pool, &result_cell, bytes, len) ? &result_cell : nullptr;
}

// The value unchanged: itself, or with copy a temporary cell holding a copy.
dval* unchanged(mtxid pool, dval* src, int copy) {
  // Without copy the caller gets its own cell back, so changing the result changes the source.
  if (!copy) return src;
  dval* t = dval_push_tmp(src);
  return dutl_copy_into(pool, src, t) ? t : nullptr;
}

// The 4 bytes of a 32-bit word, least significant first.
dval* word_as_binary(mtxid pool, uint32_t w) {
  // The word 0x01020304 becomes the bytes 04 03 02 01 on any host, since shifts are used instead
  // of a memory copy.
  unsigned char b[4] = {uint8_t(w), uint8_t(w >> 8), uint8_t(w >> 16), uint8_t(w >> 24)};
  return binary_result(pool, b, 4);
}

// The first 4 bytes of a binary, least significant first; missing bytes are 0.
uint32_t binary_word(const dval* src) {
  const bnry* b = bnry_of(src);
  uint32_t w = 0;
  // Widening before the shift keeps a fourth byte of 0x80 or more out of the sign bit of an int.
  // The two bytes 01 02 give 0x0201, which is 513; no block gives 0.
  for (int i = 0; b && i < 4 && i < b->length; i++) w |= uint32_t(b->bytes[i]) << (8 * i);
  return w;
}

// Truncation toward zero; not-a-number and values outside 32 bits give
// INT32_MIN.
int32_t float_to_int(float f) {
  // The comparison is done in double because INT32_MAX has no exact float. The test must come
  // before the conversion, which is undefined for values out of range: -2.7 gives -2, and 3e9
  // gives INT32_MIN.
  double d = std::trunc(double(f));
  if (std::isnan(d) || d < double(INT32_MIN) || d > double(INT32_MAX)) return INT32_MIN;
  return int32_t(d);
}

// The match is exact, so "True", " yes" and the empty string all count as false.
bool truth_text(const char* s) {
  static const char* const yes[] = {"TRUE", "true", "T", "t", "YES", "yes", "Y", "y", "1"};
  for (const char* y : yes)
    if (strcmp(s, y) == 0) return true;
  return false;
}

// The local-time text of ctime without its newline; empty (error number 22)
// when the time cannot be converted.
std::string time_text(int32_t t) {
  struct tm tm;
  char buf[64];
  time_t tt = t;
  // Negative times are refused before any conversion. The empty text still becomes a string value
  // in cast_scalar, so platform_errno is the only sign of the failure.
  if (t < 0 || !localtime_r(&tt, &tm) || !asctime_r(&tm, buf)) {
    platform_errno = EINVAL;
    return "";
  }
  size_t n = strlen(buf);
  if (n && buf[n - 1] == '\n') buf[n - 1] = 0;
  return buf;
}

// Exact pairs are settled by the switch, and the integral object types by range afterwards. That
// order lets BT_TIME to string have its own case while BT_TIME to integer falls through to the
// range test. The source must be set, and the pair one that dutl_can_cast accepts.
dval* cast_scalar(mtxid pool, const dval* src, int sbt, int tbt) {
  int32_t v = dval_get_ival(src);
  switch (key(sbt, tbt)) {
    case key(BT_INTEGER, BT_BOOLEAN): return scalar_result(BT_BOOLEAN, v != 0);
    case key(BT_INTEGER, BT_FLOAT): return float_result(float(v));
    case key(BT_INTEGER, BT_STRING): {
      std::string s = std::to_string(v);
      return string_result(pool, s.data(), int32_t(s.size()));
    }
    // Both types hand over the value word as it stands, with no numeric conversion; cast_binary
    // does the reverse.
    case key(BT_INTEGER, BT_BINARY):
    case key(BT_FLOAT, BT_BINARY): return word_as_binary(pool, uint32_t(v));
    case key(BT_BOOLEAN, BT_STRING): return string_result(pool, v ? "TRUE" : "FALSE", v ? 4 : 5);
    case key(BT_TIME, BT_STRING): {
      std::string s = time_text(v);
      return string_result(pool, s.data(), int32_t(s.size()));
    }
    case key(BT_FLOAT, BT_INTEGER): return scalar_result(BT_INTEGER, float_to_int(dval_get_float(src)));
    case key(BT_FLOAT, BT_STRING): {
      char buf[40];
      // Sixteen digits are more than the nine a float needs to read back unchanged, so 0.1f is
      // written as 0.1000000014901161.
      snprintf(buf, sizeof buf, "%.16g", double(dval_get_float(src)));
      return string_result(pool, buf, int32_t(strlen(buf)));
    }
    default: break;
  }
  if (sbt == BT_INTEGER && is_integral_object(tbt)) return scalar_result(tbt, v);
  if ((sbt == BT_BOOLEAN || is_integral_object(sbt)) && tbt == BT_INTEGER)
    return scalar_result(BT_INTEGER, v);
  KIV_ASSERT(!"cast between these types");
  return nullptr;
}

// Number, boolean and time casts see the text only up to its first zero byte, while the cast to
// binary takes the block's full length. A missing block acts as the empty string.
dval* cast_string(mtxid pool, const dval* src, int tbt) {
  const dstr* b = dstr_read(src);
  const char* s = b ? dstr_text(b) : "";
  switch (tbt) {
    // Base 0 lets the prefix choose the base: "0x1F" gives 31 and "010" gives 8. Text with no
    // number gives 0, and values beyond 32 bits are clamped.
    case BT_INTEGER: return scalar_result(BT_INTEGER, kv_strtol32(s, nullptr, 0));
    case BT_BOOLEAN: return scalar_result(BT_BOOLEAN, truth_text(s));
    case BT_TIME: return scalar_result(BT_TIME, dtp_parse(s));
    case BT_FLOAT: return float_result(float(atof(s)));
    case BT_BINARY:
      return binary_result(pool, reinterpret_cast<const unsigned char*>(s), b ? dstr_length(b) : 0);
    default: KIV_ASSERT(!"cast of a string to this type"); return nullptr;
  }
}

dval* cast_binary(mtxid pool, const dval* src, int tbt) {
  const bnry* b = bnry_of(src);
  uint32_t w = binary_word(src);
  switch (tbt) {
    case BT_INTEGER: return scalar_result(BT_INTEGER, int32_t(w));
    case BT_FLOAT: {
      // The word is stored as the float's bits; going through float_result would convert it as a
      // number instead.
      dval_set(&result_cell, BT_FLOAT, INIT, MTXID_BAD, int32_t(w));
      return &result_cell;
    }
    case BT_STRING:
      return string_result(pool, b ? reinterpret_cast<const char*>(b->bytes) : "", b ? b->length : 0);
    default: KIV_ASSERT(!"cast of a binary to this type"); return nullptr;
  }
}

// An unset source gives the unset value of the target type.
dval* unset_result(mtxid pool, int tbt) {
  // Only types with storage get the pool, since a later value of theirs will need one.
  dval_set(&result_cell, tbt, 0, dval_bt_has_storage(tbt) ? pool : MTXID_BAD, 0);
  return &result_cell;
}

}  // namespace

// Takes the value out of a generic cell if its type matches the target. An unset generic returns
// null without a message, whereas a type mismatch also pushes one.
dval* gnrc_cast(mtxid pool, dval* src, const dval* target, int copy) {
  KIV_NIL(src);
  KIV_NIL(target);
  if (!dval_is_set(src)) return nullptr;
  // The check runs on a private copy without the generic mark, so a mismatch leaves the source
  // still generic.
  dval v = *src;
  dval_set_generic(&v, 0);
  if (!dutl_same_type(&v, target)) {
    EMI_PUSH(2, DUTL_MSG_GNRC_CAST);
    return nullptr;
  }
  if (!copy) {
    // Without copy the source itself stops being generic, and the caller sees that change.
    dval_set_generic(src, 0);
    return src;
  }
  dval* t = dval_push_tmp(&v);
  return dutl_copy_into(pool, &v, t) ? t : nullptr;
}

// Answers from base types alone, so a yes is not a promise: dutl_cast can still return null when
// the full types differ, or when a generic holds another type.
int dutl_can_cast(const dval* src, const dval* target) {
  KIV_NIL(src);
  KIV_NIL(target);
  int sbt = dval_get_basetype(src);
  int tbt = dval_get_basetype(target);
  if (sbt == tbt && sbt != BT_COMP) return 1;
  if (sbt == BT_GENERIC) return tbt != BT_VOID && tbt != BT_POINTER;
  if (tbt == BT_GENERIC) return sbt != BT_VOID && sbt != BT_POINTER;
  if (sbt == BT_COMP) return tbt == BT_ARRAY || tbt == BT_TABLE || tbt == BT_COMP;
  // Comes after the generic and composite rules, which also bind unset values. Past them an unset
  // source suits every target, as dutl_cast only has to produce an unset cell.
  if (!dval_is_set(src)) return 1;
  switch (sbt) {
    case BT_STRING:
      return tbt == BT_INTEGER || tbt == BT_BOOLEAN || tbt == BT_TIME || tbt == BT_FLOAT ||
             tbt == BT_BINARY;
    case BT_BINARY: return tbt == BT_INTEGER || tbt == BT_FLOAT || tbt == BT_STRING;
    case BT_INTEGER:
      return tbt == BT_BOOLEAN || tbt == BT_FLOAT || tbt == BT_STRING || tbt == BT_BINARY ||
             is_integral_object(tbt);
    case BT_FLOAT: return tbt == BT_BINARY || tbt == BT_INTEGER || tbt == BT_STRING;
    case BT_BOOLEAN: return tbt == BT_STRING || tbt == BT_INTEGER;
    case BT_TIME: return tbt == BT_STRING || tbt == BT_INTEGER;
    default: return is_integral_object(sbt) && tbt == BT_INTEGER;
  }
}

// Tries same type, generic source, generic target and composite before looking at whether the
// source is set, because those branches deal with unset values themselves. Only they use copy; the
// remaining casts build their result in result_cell.
dval* dutl_cast(mtxid pool, dval* src, const dval* target, int copy) {
  KIV_NIL(src);
  KIV_NIL(target);
  int sbt = dval_get_basetype(src);
  int tbt = dval_get_basetype(target);
  if (sbt == tbt && sbt != BT_COMP) return dutl_same_type(src, target) ? unchanged(pool, src, copy) : nullptr;
  if (sbt == BT_GENERIC) {
    KIV_ASSERT(tbt != BT_VOID && tbt != BT_POINTER);
    return gnrc_cast(pool, src, target, copy);
  }
  if (tbt == BT_GENERIC) {
    KIV_ASSERT(sbt != BT_VOID && sbt != BT_POINTER);
    dval* t = unchanged(pool, src, copy);
    // The generic mark must not land on the caller's cell, so an uncopied source is first pushed
    // as a temporary.
    if (t == src) t = dval_push_tmp(src);
    if (t) dval_set_generic(t, 1);
    return t;
  }
  if (sbt == BT_COMP) {
    const dtype_ops* ops = dtype_get(BT_COMP);
    KIV_ASSERT(ops->cast != nullptr);
    return ops->cast(pool, src, target, copy);
  }
  if (!dval_is_set(src)) return unset_result(pool, tbt);
  if (sbt == BT_STRING) return cast_string(pool, src, tbt);
  if (sbt == BT_BINARY) return cast_binary(pool, src, tbt);
  return cast_scalar(pool, src, sbt, tbt);
}
