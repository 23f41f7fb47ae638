// Calls by name from native code (see kiv/interp.h).
#include "kiv/interp.h"

#include <cstdarg>
#include <cstring>
#include <string>
#include <vector>

#include "emi/emi.h"
#include "kiv/dary.h"
#include "kiv/dstr.h"
#include "kiv/dutl.h"
#include "kiv/rfcreq.h"
#include "kiv/xcon.h"

namespace {

// A pool that closes when the scope ends.
struct pool_scope {
  // Opened as the object is constructed; a failure shows only as MTXID_BAD, so open_failed has to
  // be asked before the id is used. The object stays a plain local, since a copy would close the
  // same pool a second time.
  mtxid id = mtx_open();
  ~pool_scope() {
    if (id != MTXID_BAD) mtx_close(id);
  }
};

// Pushes 3005 for a pool that did not open, so callers only have to return their own failure
// value.
bool open_failed(const pool_scope& p) {
  if (p.id != MTXID_BAD) return false;
  EMI_PUSH(2, INTERP_MSG_NOMEM);
  return true;
}

// The array a generic argument cell holds, as a plain array cell in copy;
// false after 3003 when the cell is not a generic array.
bool generic_array(const dval* cell, dval* copy) {
  // Two tags have to agree: the cell itself is generic and the type it carries is an array. A
  // plain array is refused just like a null cell.
  if (!cell || dval_get_basetype(cell) != BT_GENERIC || dval_get_gnrcbt(cell) != BT_ARRAY) {
    EMI_PUSH(2, INTERP_MSG_CONVERSION);
    return false;
  }
  *copy = *cell;
  // Only the copy loses its generic mark; the caller's cell keeps it.
  dval_set_generic(copy, 0);
  return true;
}

// The element i of a set array (0-based).
const dval* element(const dval* ary, int32_t i) {
  // Element 0 is slot 1. The index is not checked here, so callers keep i below dary_count.
  return dary_slot(dary_block(ary), i + 1);
}

// Keeps len bytes of text in an operation's buffer; the buffer's text.
const char* keep_text(std::string& buf, const char* text, size_t len) {
  // The explicit length keeps NUL bytes inside the text. The copy outlives the caller's work pool
  // and is good until the same buffer is assigned again.
  buf.assign(text, len);
  return buf.c_str();
}

// The payload prefix followed by the wire form of each cell; null after a
// message.
dstr* build_payload(mtxid pool, int noresult, int result_bt, const char* module, const char* func,
                    const std::vector<dval>& cells) {
  char* prefix = rfcreq_call_prefix(pool, noresult, result_bt, module, func);
  if (!prefix) return nullptr;
  dstr* payload = dstr_create(pool, prefix, int32_t(strlen(prefix)));
  // Each step replaces payload with the string it gets back. A null one ends the loop, so a failed
  // creation and a failed cell both end in the single 3005 below.
  for (const dval& c : cells) {
    if (!payload) break;
    payload = dutl_dval2wire(pool, payload, &c);
  }
  if (!payload) EMI_PUSH(2, INTERP_MSG_NOMEM);
  return payload;
}

// One typed argument of interp_call_by_name; false when the call is to fail.
bool typed_arg(kivargs* a, int bt, va_list& ap) {
  if (bt >= BT_INTEGER && bt <= BT_TIME) return interp_intarg(a, va_arg(ap, int32_t), bt);
  switch (bt) {
    case BT_FLOAT:
      // A float passed through an ellipsis is promoted to double, so it has to be read as one;
      // interp_fltarg narrows it again.
      return interp_fltarg(a, va_arg(ap, double));
    case BT_STRING:
      return interp_strarg(a, va_arg(ap, const char*));
    case BT_GENERIC:
      return interp_dvalarg(a, va_arg(ap, const dval*));
    case BT_ARRAY: {
      int elem = va_arg(ap, int);
      if (elem >= BT_INTEGER && elem <= BT_TIME) return interp_aryarg(a, va_arg(ap, const int32_t*), elem);
      if (elem == BT_FLOAT) {
        // The count comes before the list and is read in a statement of its own, because the
        // evaluation order of two va_arg reads within one call is unspecified.
        int32_t count = va_arg(ap, int32_t);
        return interp_fltaryarg(a, va_arg(ap, const float*), count);
      }
      if (elem == BT_STRING) return interp_straryarg(a, va_arg(ap, const char* const*));
      kiv_assert_fail("FALSE", __FILE__, __LINE__);
    }
    default:
      kiv_assert_fail("FALSE", __FILE__, __LINE__);
  }
}

// Where interp_call_by_name writes its result.
struct result_place {
  int bt = BT_VOID;
  // Set only when bt is BT_ARRAY.
  int elem = BT_BAD;
  // Points to an int32_t-sized place, a char* or a list pointer, depending on bt and elem; null
  // only for BT_VOID calls.
  void* addr = nullptr;
  int32_t* count = nullptr;  // float arrays
};

// Converts the result into its place (copies in pool).  False on failure.
bool store_result(mtxid pool, const result_place& rp, const dval* res) {
  // The types have to match exactly: an integer result is not turned into text for a string place.
  // On a mismatch the place is left unwritten.
  if (dval_get_basetype(res) != rp.bt) return false;
  if (rp.bt >= BT_INTEGER && rp.bt <= BT_FLOAT) {
    *static_cast<int32_t*>(rp.addr) = dval_get_ival(res);
    return true;
  }
  if (rp.bt == BT_STRING) {
    // An unset string is delivered as an empty text. The copy goes into the caller's pool because
    // the result cell belongs to the work pool, which closes when interp_call_by_name returns.
    const char* text = dval_is_set(res) ? dstr_getstr(res) : "";
    char* copy = static_cast<char*>(mtx_copy(pool, text, strlen(text) + 1));
    *static_cast<char**>(rp.addr) = copy;
    return copy != nullptr;
  }
  KIV_ASSERT(rp.bt == BT_ARRAY);
  int32_t n = 0;
  if (rp.elem >= BT_INTEGER && rp.elem <= BT_TIME) {
    int32_t* list = dutl_dval2ary(pool, res, &n);
    *static_cast<int32_t**>(rp.addr) = list;
    return list != nullptr;
  }
  if (rp.elem == BT_FLOAT) {
    float* list = dutl_dval2fltary(pool, res, &n);
    *static_cast<float**>(rp.addr) = list;
    if (rp.count) *rp.count = n;
    // A null list with n 0 is an empty float array and counts as success; for the other element
    // types a null list is a failure.
    return list != nullptr || n == 0;
  }
  KIV_ASSERT(rp.elem == BT_STRING);
  char** list = dutl_dval2strary(pool, res, &n);
  *static_cast<char***>(rp.addr) = list;
  return list != nullptr;
}

// One buffer per thread and kind of call, so a returned text stays valid until that thread makes
// the next call that fills the same buffer.
thread_local std::string t_local_text;
thread_local std::string t_rfc_text;

}  // namespace

// --- Argument records ---------------------------------------------------------------------

int interp_gnrcintarg(kivargs* a, int32_t value, int bt) {
  // The cell just appended is the last one, at numargs - 1, and is marked generic in place.
  interp_intarg(a, value, bt);
  dval_set_generic(&a->args[a->numargs - 1], 1);
  return 1;
}

// Cells hold a 32-bit float, so precision can be lost: 16777217.0 is passed as 16777216.0.
int interp_fltarg(kivargs* a, double value) {
  dval d{};
  dval_set(&d, BT_FLOAT, INIT, MTXID_BAD, int32_t(0));
  dval_set_float(&d, float(value));
  return interp_dvalarg(a, &d);
}

// Spreads an array into one argument per element; an unset array adds none and succeeds.
int interp_aryelemargs(kivargs* a, const dval* ary) {
  KIV_NIL(a);
  KIV_NIL(ary);
  if (!dval_is_set(ary)) return 1;
  int32_t n = dary_count(ary);
  // Tested before anything is appended, so a refusal leaves the record unchanged and
  // interp_dvalarg's assertion is not reached. With 18 arguments present, an array of 2 fits and
  // one of 3 gives 3004.
  if (n > INTERP_MAXARGS - a->numargs) {
    EMI_PUSH(2, INTERP_MSG_EXTRA);
    return 0;
  }
  for (int32_t i = 0; i < n; i++) {
    // The cell is copied but not its storage, so the array has to live until the call is done.
    // Clearing the generic mark makes the argument appear under its own type.
    dval copy = *element(ary, i);
    dval_set_generic(&copy, 0);
    interp_dvalarg(a, &copy);
  }
  return 1;
}

// Common end of the array builders: a failed build becomes 3005, a good one is appended.
static int append_array(kivargs* a, bool ok, dval* d) {
  if (!ok) {
    EMI_PUSH(2, INTERP_MSG_NOMEM);
    return 0;
  }
  return interp_dvalarg(a, d);
}

// The list ends at its first zero word, so 5, 7, 0 gives two elements and a zero cannot be an
// element. The array is built in the record's pool and goes with it.
int interp_aryarg(kivargs* a, const int32_t* values, int elem_bt) {
  KIV_NIL(a);
  KIV_NIL(values);
  KIV_ASSERT(elem_bt >= BT_INTEGER && elem_bt <= BT_TIME);
  dval d{};
  bool ok = dutl_ary2dval(a->pool, reinterpret_cast<const uint32_t*>(values), elem_bt, &d);
  return append_array(a, ok, &d);
}

int interp_fltaryarg(kivargs* a, const float* values, int32_t count) {
  KIV_NIL(a);
  KIV_ASSERT(count >= 0 && (count == 0 || values));
  // The list builder stops at a zero word, so the elements are made with a
  // placeholder word and then given their floats.
  std::vector<uint32_t> words(size_t(count) + 1, 1);
  // The end mark: count 3 gives the words 1, 1, 1, 0 and so three elements, whose floats may then
  // be zero.
  words[size_t(count)] = 0;
  dval d{};
  bool ok = dutl_ary2dval(a->pool, words.data(), BT_FLOAT, &d);
  for (int32_t i = 0; ok && i < count; i++) {
    dval* e = dary_elem(&d, i, 0);
    ok = e != nullptr;
    if (ok) dval_set_float(e, values[i]);
  }
  return append_array(a, ok, &d);
}

// No count is passed on, so the list of texts has to mark its own end.
int interp_straryarg(kivargs* a, const char* const* texts) {
  KIV_NIL(a);
  KIV_NIL(texts);
  dval d{};
  bool ok = dutl_strary2dval(a->pool, texts, &d);
  return append_array(a, ok, &d);
}

// --- interp_call_by_name -------------------------------------------------------------------

int interp_call_by_name(mtxid pool, int result_bt, ...) {
  // The variable part is read strictly in this order: element type (arrays only), result address
  // (unless void), count address (float arrays only), module, function, then type and value pairs
  // up to BT_VOID. An integer result with one string argument is thus BT_INTEGER, &n, module,
  // function, BT_STRING, text, BT_VOID.
  va_list ap;
  va_start(ap, result_bt);
  result_place rp;
  rp.bt = result_bt;
  if (result_bt == BT_ARRAY) rp.elem = va_arg(ap, int);
  if (result_bt != BT_VOID) {
    KIV_ASSERT((result_bt >= BT_INTEGER && result_bt <= BT_ARRAY));
    KIV_ASSERT(result_bt != BT_ARRAY || (rp.elem >= BT_INTEGER && rp.elem <= BT_STRING));
    rp.addr = va_arg(ap, void*);
    if (result_bt == BT_ARRAY && rp.elem == BT_FLOAT) rp.count = va_arg(ap, int32_t*);
  }
  const char* module = va_arg(ap, const char*);
  const char* func = va_arg(ap, const char*);

  pool_scope work;
  if (open_failed(work)) {
    va_end(ap);
    return 0;
  }
  kivargs* args = interp_newargs(work.id);
  bool ok = args != nullptr;
  // Stops at the first argument that fails. The closing BT_VOID is essential, as nothing else ends
  // the reading.
  for (int bt; ok && (bt = va_arg(ap, int)) != BT_VOID;) ok = typed_arg(args, bt, ap);
  va_end(ap);
  if (!ok) return 0;

  dval result{};
  // check is 0, so the arguments are not compared with the declared parameters; the caller has to
  // pass matching types.
  if (!interp_call(work.id, exec_get_objset(), -1, module, func, args, 0,
                   result_bt == BT_VOID ? nullptr : &result))
    return 0;
  // Has to come before store_result, since a void call has no address to write to.
  if (result_bt == BT_VOID) return 1;
  return store_result(pool, rp, &result) ? 1 : 0;
}

// --- Local and remote calls with an argument array ------------------------------------------

const char* interp_call_local(const char* module, const char* func, const dval* args) {
  pool_scope work;
  if (open_failed(work)) return nullptr;
  dval ary;
  if (!generic_array(args, &ary)) return nullptr;
  kivargs* a = interp_newargs(work.id);
  if (!a || !interp_aryelemargs(a, &ary)) return nullptr;
  dval result{};
  // Here check is 1: the elements are compared with the declared parameters and converted where
  // needed.
  if (!interp_call(work.id, exec_get_objset(), -1, module, func, a, 1, &result)) return nullptr;
  // A function that left nothing gives an empty text, which callers can tell from the null of a
  // failure.
  if (dval_get_gnrcbt(&result) == BT_VOID) return keep_text(t_local_text, "", 0);
  dstr* text = dutl_dval2asc(work.id, nullptr, &result);
  if (!text) {
    EMI_PUSH(2, INTERP_MSG_NOMEM);
    return nullptr;
  }
  return keep_text(t_local_text, dstr_text(text), size_t(dstr_length(text)));
}

int interp_rfc_call_by_name(const char* address, const char* module, const char* func,
                            const dval* v1, const dval* v2) {
  pool_scope work;
  if (open_failed(work)) return 0;
  // noresult is 1 and the result type void, so nothing is read from the reply. Both cells are
  // dereferenced and must not be null.
  dstr* payload = build_payload(work.id, 1, BT_VOID, module, func, {*v1, *v2});
  if (!payload) return 0;
  char* reply = nullptr;
  int32_t reply_len = 0;
  return rfcreq_call(work.id, address, -1, dstr_text(payload), dstr_length(payload), &reply,
                     &reply_len);
}

const char* interp_rfc_call_by_name2(const char* address, const char* module, const char* func,
                                     const dval* args, int timeout) {
  // Only a timeout of 0 together with a null, empty or "self" address stays in this process;
  // "self" with another timeout goes through rfcreq_call. The local path answers null on failure,
  // the remote one an empty text.
  if (timeout == 0 && (!address || !*address || strcmp(address, "self") == 0))
    return interp_call_local(module, func, args);
  pool_scope work;
  if (open_failed(work)) return keep_text(t_rfc_text, "", 0);
  dval ary;
  if (!generic_array(args, &ary)) return keep_text(t_rfc_text, "", 0);
  std::vector<dval> cells;
  int32_t n = dval_is_set(&ary) ? dary_count(&ary) : 0;
  for (int32_t i = 0; i < n; i++) {
    cells.push_back(*element(&ary, i));
    // The mark is cleared on the copy in the vector, so the caller's array is unchanged.
    dval_set_generic(&cells.back(), 0);
  }
  dstr* payload = build_payload(work.id, 0, BT_GENERIC, module, func, cells);
  char* reply = nullptr;
  int32_t reply_len = 0;
  if (payload)
    rfcreq_call(work.id, address, timeout, dstr_text(payload), dstr_length(payload), &reply,
                &reply_len);
  // A reply that stayed null, after a failed payload or call, becomes an empty text. The reply is
  // copied by its length while the work pool is still open.
  return keep_text(t_rfc_text, reply ? reply : "", reply ? size_t(reply_len) : 0);
}
