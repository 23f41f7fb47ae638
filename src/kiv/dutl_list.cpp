// Conversions between native lists (texts, words, floats) and array values.
// Arrays are reached through the array unit's registered primitives.
#include <cstring>

#include "kiv/dstr.h"
#include "kiv/dutl.h"
#include "util/kiv_assert.h"

namespace {

// Makes dst an unset array of the template in pool, then realizes it.
int new_array(mtxid pool, const dval* templ, int32_t n, dval* dst) {
  dval* t = dutl_intern_template(templ, nullptr);
  if (!t) return 0;
  dval_set(dst, BT_ARRAY, ABSP, pool, t);
  return dtype_array()->realize(dst, n);
}

// The set element i of an array (the array grown as needed).
dval* element(dval* ary, int32_t i) { return dtype_array()->elem(ary, i, 1); }

int32_t count_of(const dval* ary) {
  KIV_NIL(ary);
  return dtype_array()->count(ary);
}

// A list of n + extra items of the given size in pool.
template <class T>
T* new_list(mtxid pool, int32_t n, int32_t extra) {
  auto* list = static_cast<T*>(mtx_alloc(pool, sizeof(T) * (size_t(n) + size_t(extra))));
  if (list) memset(static_cast<void*>(list), 0, sizeof(T) * (size_t(n) + size_t(extra)));
  return list;
}

// word(element) of every element, followed by extra 0 entries.
template <class T, class Word>
T* word_list(mtxid pool, const dval* ary, int32_t* count, int32_t extra, Word word) {
  int32_t n = count_of(ary);
  T* list = new_list<T>(pool, n, extra);
  if (!list) return nullptr;
  auto* a = const_cast<dval*>(ary);
  for (int32_t i = 0; i < n; i++) list[i] = word(dtype_array()->elem(a, i, 0));
  if (count) *count = n;
  return list;
}

}  // namespace

int dutl_strary_new(mtxid pool, dval* dst, int32_t n) {
  dval templ;
  memset(static_cast<void*>(&templ), 0, sizeof templ);
  dval_set(&templ, BT_STRING, 0, MTXID_BAD, nullptr);
  return new_array(pool, &templ, n, dst);
}

int dutl_strary_push(dval* ary, const char* text, int32_t len) {
  dval* e = element(ary, count_of(ary));
  return e && dstr_make_value(dval_get_uval(e), e, text, len);
}

int dutl_strary2dval(mtxid pool, const char* const* texts, dval* dst) {
  KIV_NIL(texts);
  int32_t n = 0;
  while (texts[n]) n++;
  if (!dutl_strary_new(pool, dst, n)) return 0;
  for (int32_t i = 0; i < n; i++)
    if (!dutl_strary_push(dst, texts[i], int32_t(strlen(texts[i])))) return 0;
  return 1;
}

int dutl_ary2dval(mtxid pool, const uint32_t* words, int elem_bt, dval* dst) {
  KIV_NIL(words);
  KIV_ASSERT(elem_bt == BT_GENERIC || (elem_bt > BT_BAD && !dval_bt_has_storage(elem_bt) &&
                                       elem_bt != BT_POINTER));
  int32_t n = 0;
  while (words[n]) n++;
  dval templ;
  memset(static_cast<void*>(&templ), 0, sizeof templ);
  dval_set(&templ, elem_bt, 0, MTXID_BAD, 0);
  if (!new_array(pool, &templ, n, dst)) return 0;
  for (int32_t i = 0; i < n; i++) {
    dval* e = element(dst, i);
    if (!e) return 0;
    dval_set(e, elem_bt, INIT, elem_bt == BT_GENERIC ? dval_get_uval(e) : MTXID_BAD,
             int32_t(words[i]));
  }
  return 1;
}

char** dutl_dval2strary(mtxid pool, const dval* ary, int32_t* count) {
  int32_t n = count_of(ary);
  char** list = new_list<char*>(pool, n, 1);
  if (!list) return nullptr;
  auto* a = const_cast<dval*>(ary);
  for (int32_t i = 0; i < n; i++) {
    // Only a string element gives its text: storage of another type (a
    // nested array or table) would be read as a text past its end.
    const dval* e = dtype_array()->elem(a, i, 0);
    const dstr* b = e && dval_get_gnrcbt(e) == BT_STRING ? dstr_read(e) : nullptr;
    const char* s = b ? dstr_text(b) : "";
    size_t len = b ? size_t(dstr_length(b)) : 0;
    if (!(list[i] = static_cast<char*>(mtx_copy(pool, s, len + 1)))) return nullptr;
  }
  if (count) *count = n;
  return list;
}

int32_t* dutl_dval2ary(mtxid pool, const dval* ary, int32_t* count) {
  return word_list<int32_t>(pool, ary, count, 1, [](const dval* e) { return dval_get_ival(e); });
}

uintptr_t* dutl_dval2ptrary(mtxid pool, const dval* ary, int32_t* count) {
  return word_list<uintptr_t>(pool, ary, count, 1, [](const dval* e) {
    return reinterpret_cast<uintptr_t>(dval_get_ptr(e));
  });
}

float* dutl_dval2fltary(mtxid pool, const dval* ary, int32_t* count) {
  return word_list<float>(pool, ary, count, 0, [](const dval* e) { return dval_get_float(e); });
}

int dutl_strary2generic(mtxid pool, const char* const* texts, int32_t count, dval* dst) {
  KIV_ASSERT(count >= 0 && (count == 0 || texts));
  dval templ;
  memset(static_cast<void*>(&templ), 0, sizeof templ);
  dval_set(&templ, BT_GENERIC, 0, MTXID_BAD, 0);
  if (!new_array(pool, &templ, count, dst)) return 0;
  for (int32_t i = 0; i < count; i++) {
    dval* e = element(dst, i);
    if (!e) return 0;
    mtxid epool = dval_get_uval(e);
    if (!texts[i]) {
      dval_set(e, BT_GENERIC, INIT, epool, 0);
      continue;
    }
    if (!dutl_asc2dval(epool, texts[i], e)) return 0;
    if (!dval_bt_has_storage(dval_get_gnrcbt(e))) dval_set_uval(e, epool);
    dval_set_generic(e, 1);
  }
  return 1;
}
