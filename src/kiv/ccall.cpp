// The native-call dispatcher: finds a builtin once per link entry, turns the
// argument cells into kinds and values, calls the wrapper and turns its
// result record back into a value cell.
#include "kiv/ccall.h"

#include <cstring>
#include <string>
#include <vector>

#include "emi/emi.h"
#include "kiv/bnry.h"
#include "kiv/dstr.h"
#include "kiv/dtype_ops.h"
#include "kiv/dutl.h"
#include "kiv/trace_policy.h"
#include "kiv/exec_hooks.h"
#include "kiv/exec_operand.h"
#include "kiv/exec_refs.h"
#include "kiv/xcon.h"
#include "kiv/xcon_int.h"
#include "kiv/xstk.h"
#include "util/kiv_assert.h"

namespace {

// Assertion texts name these, as the conditions read.
constexpr bool FALSE = false;
template <class T>
inline bool nil(T* p) {
  return p == nullptr;
}

// The program's list and its rows flattened in list order (a handle is
// an index into rows plus one).
const ccall_entry* const* modules = nullptr;
std::vector<const ccall_entry*> rows;
int lookups = 0;
bool abort_requested = false;
// The argument cells of the call being dispatched (ccall_arg_cell).
const dval* arg_cells[CCALL_MAXARGS];
int arg_cell_count = 0;

// --- Arguments --------------------------------------------------------------------

// Kind and value of one argument (a set cell, pointers followed).  0 after
// 3901 when the builtin cannot take the value, or after 4310.
int convert_arg(mtxid pool, dval* d, const char* name, ccall_kind* kind, ccall_value* v) {
  int bt = dval_get_gnrcbt(d);
  v->count = 0;
  // A generic holding an array, a table, a composite or nothing arrives as
  // the cell itself, like every generic the builtin takes as a value.
  if (dval_is_generic(d) && (bt == BT_ARRAY || bt == BT_VOID)) bt = BT_GENERIC;
  if (bt >= BT_INTEGER && bt <= BT_TIME) {
    *kind = CK_INT;
    v->word = intptr_t(dval_get_ival(d));
    return 1;
  }
  switch (bt) {
    case BT_FLOAT:
      *kind = CK_FLOAT;
      v->word = ccall_float_word(dval_get_float(d));
      return 1;
    case BT_STRING: {
      // A builtin may write through the text it is given (an option's found
      // flag), so a shared block is first made the argument's own.
      const dstr* s = dstr_read(d);
      if (s && dstr_shared(s) && !(s = dstr_writable(d))) {
        EMI_PUSH(2, EXEC_MSG_NOMEM);
        return 0;
      }
      *kind = CK_STRING;
      v->word = reinterpret_cast<intptr_t>(s ? dstr_text(s) : "");
      return 1;
    }
    case BT_BINARY: {
      // A binary without a block arrives as an empty one.
      const bnry* b = bnry_of(d);
      if (!b && !(b = bnry_create(pool, nullptr, 0))) {
        EMI_PUSH(2, EXEC_MSG_NOMEM);
        return 0;
      }
      *kind = CK_BINARY;
      v->word = reinterpret_cast<intptr_t>(b);
      return 1;
    }
    case BT_TABLE:
    case BT_GENERIC:
    case BT_COMP:
      *kind = CK_VALUE;
      v->word = reinterpret_cast<intptr_t>(d);
      return 1;
    case BT_ARRAY:
      break;
    default:
      ccall_err_argtype(ccall_function_part(name));
      return 0;
  }
  int et = dtype_array()->elem_type(d);
  void* list = nullptr;
  if (et >= BT_INTEGER && et <= BT_TIME) {
    *kind = CK_INTARY;
    list = dutl_dval2ary(pool, d, &v->count);
  } else if (et == BT_FLOAT) {
    *kind = CK_FLTARY;
    list = dutl_dval2fltary(pool, d, &v->count);
  } else if (et == BT_STRING) {
    *kind = CK_STRARY;
    list = dutl_dval2strary(pool, d, &v->count);
  } else if (et == BT_BINARY) {
    *kind = CK_BINARY_ARY;
    list = dutl_dval2ptrary(pool, d, &v->count);
  } else {
    ccall_err_argtype(ccall_function_part(name));
    return 0;
  }
  if (!list) {
    EMI_PUSH(2, EXEC_MSG_NOMEM);
    return 0;
  }
  v->word = reinterpret_cast<intptr_t>(list);
  return 1;
}

// --- Results ----------------------------------------------------------------------------

// A set float, string or binary in cell (storage in pool); null texts and
// blocks count as empty.  0 when memory runs out.
int store_float(dval* cell, float f) {
  dval_set(cell, BT_FLOAT, INIT, MTXID_BAD, 0);
  return dval_set_float(cell, f);
}
int store_text(mtxid pool, dval* cell, const char* s) {
  return dstr_make_value(pool, cell, s ? s : "", s ? int32_t(strlen(s)) : 0);
}
int store_binary(mtxid pool, dval* cell, const bnry* b) {
  return bnry_make_value(pool, cell, b ? bnry_bytes(b) : nullptr, b ? bnry_length(b) : 0);
}

// dst becomes a set, empty array of elem_bt in pool with room for n elements.
int new_array(mtxid pool, int elem_bt, int32_t n, dval* dst) {
  dval templ;
  memset(static_cast<void*>(&templ), 0, sizeof templ);
  if (dval_bt_has_storage(elem_bt))
    dval_set(&templ, elem_bt, 0, MTXID_BAD, nullptr);
  else
    dval_set(&templ, elem_bt, 0, MTXID_BAD, 0);
  dval* t = dutl_intern_template(&templ, nullptr);
  if (!t) return 0;
  dval_set(dst, BT_ARRAY, ABSP, pool, t);
  return dtype_array()->realize(dst, n);
}

// Number of entries before the end mark (a zero word) of a native list.
template <class T>
int32_t terminated_count(const T* list) {
  int32_t n = 0;
  while (list[n]) n++;
  return n;
}

// One array element from entry i of the native list.
int set_element(dval* e, int elem_bt, intptr_t list, int32_t i) {
  switch (elem_bt) {
    case BT_FLOAT:
      return store_float(e, reinterpret_cast<const float*>(list)[i]);
    case BT_STRING:
      return store_text(dval_get_uval(e), e, reinterpret_cast<const char* const*>(list)[i]);
    case BT_BINARY:
      return store_binary(dval_get_uval(e), e, reinterpret_cast<const bnry* const*>(list)[i]);
    default:
      return dval_set(e, elem_bt, INIT, MTXID_BAD, reinterpret_cast<const int32_t*>(list)[i]);
  }
}

// The array result of kind k (element count n, -1: up to the end mark).
int array_result(const ccall_result& r, int elem_bt, dval* res) {
  int32_t n = r.count;
  if (n < 0) {
    KIV_ASSERT(r.kind != CK_FLTARY);  // a float array has no end mark
    n = r.kind == CK_INTARY ? terminated_count(reinterpret_cast<const int32_t*>(r.value))
                            : terminated_count(reinterpret_cast<const void* const*>(r.value));
  }
  KIV_ASSERT(n == 0 || r.value != 0);
  if (!new_array(r.pool, elem_bt, n, res)) return 0;
  for (int32_t i = 0; i < n; i++) {
    dval* e = dtype_array()->elem(res, i, 1);
    if (!e || !set_element(e, elem_bt, r.value, i)) return 0;
  }
  return 1;
}

// Converts the record into the result cell for CCALL mode t.  0 after a
// message.
int convert_result(const ccall_result& r, const ccall_entry* row, int t, dval* res) {
  const char* name = row->name;  // 3903 and 3904 name the builtin in full
  int want = 0;  // the base type the kind gives, or an array's element type
  bool array = false;
  switch (r.kind) {
    case CK_NONE:
      EMI_PUSH(1, CCALL_MSG_NORESULT, name);
      return 0;
    case CK_INT:
      want = t >= BT_INTEGER && t <= BT_TIME ? t : -1;
      break;
    case CK_FLOAT:
      want = BT_FLOAT;
      break;
    case CK_STRING:
      want = BT_STRING;
      break;
    case CK_BINARY:
      want = BT_BINARY;
      break;
    case CK_INTARY:
      array = true;
      want = t == BT_ARRAY ? BT_INTEGER : t & 0x7F;
      if (want < BT_INTEGER || want > BT_TIME) want = -1;
      break;
    case CK_FLTARY:
      array = true;
      want = BT_FLOAT;
      break;
    case CK_STRARY:
      array = true;
      want = BT_STRING;
      break;
    case CK_BINARY_ARY:
      array = true;
      want = BT_BINARY;
      break;
    default:
      KIV_ASSERT(FALSE);
  }
  // An array result fits the plain array mode 13 or the array-of mode of its
  // element type; a scalar fits its own base type.
  bool fits = array ? want > 0 && (t == BT_ARRAY || t == (CCALL_MODE_ARRAY | want)) : want == t;
  if (!fits) {
    EMI_PUSH(1, CCALL_MSG_BADRESULT, name);
    return 0;
  }
  memset(static_cast<void*>(res), 0, sizeof *res);
  int ok = 1;
  if (array) {
    ok = array_result(r, want, res);
  } else if (r.kind == CK_INT) {
    dval_set(res, t, INIT, MTXID_BAD, int32_t(r.value));
  } else if (r.kind == CK_FLOAT) {
    store_float(res, ccall_word_float(r.value));
  } else if (r.kind == CK_STRING) {
    ok = store_text(r.pool, res, reinterpret_cast<const char*>(r.value));
  } else {
    ok = store_binary(r.pool, res, reinterpret_cast<const bnry*>(r.value));
  }
  if (!ok) EMI_PUSH(2, EXEC_MSG_NOMEM);
  return ok;
}

// --- Linking --------------------------------------------------------------------------------

// Links L to the builtin named mname:fname.  0 after 3902 or 4310.
int link_builtin(LINK* link, const char* mname, const char* fname) {
  KIV_ASSERT(!nil(fname));
  std::string key = std::string(mname) + ":" + fname;
  uint32_t handle = 0;
  if (key.size() - 1 > CCALL_MAX_KEY || !ccall_find(key.c_str(), &handle)) {
    EMI_PUSH(1, CCALL_MSG_UNKNOWN, key);
    return 0;
  }
  uint32_t m = exec_name_handle(mname), f = exec_name_handle(fname);
  if (!m || !f) {
    EMI_PUSH(2, EXEC_MSG_NOMEM);
    return 0;
  }
  link_set_linked(link, 1);
  link_set_wrapper(link, handle);
  link_set_modname(link, m);
  link_set_funcname(link, f);
  return 1;
}

// Shows the call with the arguments the trace policy allows: masked cells
// stand in for the argument cells while the call line is written.
void trace_call(xcon* x, const trace_policy& p, const char* fname, int n) {
  XSTK* s = exec_get_xstk(x);
  dval saved[CCALL_MAXARGS];
  for (int i = 0; i < n; i++) {
    dval* cell = xstk_cell_below(s, i);
    dval_copy_one(&saved[i], cell);
    dval* d = exec_deref(x, cell);
    const dval* shown = d ? trace_shown_arg(p, d) : cell;
    if (shown != d) dval_copy_one(cell, shown);
  }
  xc_trace->call(x, TRACE_NATIVE_MODULE, fname, n);
  for (int i = 0; i < n; i++) dval_copy_one(xstk_cell_below(s, i), &saved[i]);
}

}  // namespace

// --- The master list ----------------------------------------------------------------------

void ccall_set_modules(const ccall_entry* const* list) {
  modules = list;
  rows.clear();
  for (const ccall_entry* const* t = list; t && *t; t++)
    for (const ccall_entry* e = *t; e->name; e++) rows.push_back(e);
  exec_set_ccall(ccall_dispatch);
}

const ccall_entry* const* ccall_get_modules() { return modules; }

const ccall_entry* ccall_find(const char* key, uint32_t* handle) {
  KIV_NIL(key);
  lookups++;
  for (size_t i = 0; i < rows.size(); i++)
    if (strcmp(rows[i]->name, key) == 0) {
      if (handle) *handle = uint32_t(i + 1);
      return rows[i];
    }
  if (handle) *handle = 0;
  return nullptr;
}

const ccall_entry* ccall_entry_of(uint32_t handle) {
  return handle == 0 || handle > rows.size() ? nullptr : rows[handle - 1];
}

int ccall_lookup_count() { return lookups; }

// --- For wrappers ------------------------------------------------------------------------------

void ccall_set_result(ccall_result* r, ccall_kind kind, intptr_t value) {
  KIV_NIL(r);
  r->kind = kind;
  r->value = value;
  r->count = -1;
}

void ccall_set_array_result(ccall_result* r, ccall_kind kind, intptr_t value, int32_t count) {
  ccall_set_result(r, kind, value);
  r->count = count;
}

void ccall_err_argcount(const char* name) { EMI_PUSH(1, CCALL_MSG_ARGCOUNT, name); }
void ccall_err_argtype(const char* name) { EMI_PUSH(1, CCALL_MSG_ARGTYPE, name); }

const dval* ccall_arg_cell(int i) { return i >= 0 && i < arg_cell_count ? arg_cells[i] : nullptr; }

void ccall_request_abort() { abort_requested = true; }
int ccall_abort_requested() { return abort_requested; }

// --- Dispatch
// -------------------------------------------------------------------------------------

int ccall_dispatch(xcon* x, LINK* link, const char* mname, const char* fname) {
  exec_check(x);
  KIV_NIL(link);
  XSTK* stack = exec_get_xstk(x);
  const INST* pc = exec_get_pc(x);
  KIV_NIL(pc);
  int mode = inst_get_adm(pc);
  bool wants_result = mode != CCALL_MODE_NONE && inst_get_opcode(pc) != OP_PCCALL;

  if (nil(mname)) {
    KIV_ASSERT(!nil(mname) || link_is_linked(link));
    mname = exec_name_text(link_get_modname(link));
  }
  if (!link_is_linked(link) && !link_builtin(link, mname, fname)) return 0;
  if (nil(fname)) fname = exec_name_text(link_get_funcname(link));
  const ccall_entry* row = ccall_entry_of(link_get_wrapper(link));
  ccall_wrapper cfunc = row ? row->wrapper : nullptr;
  KIV_ASSERT(!nil(cfunc));

  int n = inst_get_arg(pc);
  if (n > CCALL_MAXARGS) {
    EMI_PUSH(1, CCALL_MSG_TOOMANY);
    return 0;
  }
  KIV_ASSERT(n <= xstk_size(stack));
  mtxid pool = exec_get_mtxid(x);
  if (pool == MTXID_BAD) return 0;

  trace_policy policy{false, false, false};
  if (xc_trace && xc_trace->active && xc_trace->active() &&
      xc_trace->applies(TRACE_NATIVE_MODULE, fname)) {
    policy = trace_policy_of(TRACE_NATIVE_MODULE, fname);
  }
  if (policy.trace) trace_call(x, policy, fname, n);

  // The arguments: the top n cells, the first one deepest.
  ccall_kind kinds[CCALL_MAXARGS];
  ccall_value values[CCALL_MAXARGS];
  arg_cell_count = 0;
  for (int i = 0; i < n; i++) {
    dval* d = exec_deref(x, xstk_cell_below(stack, n - 1 - i));
    if (!d) return 0;
    arg_cells[i] = d;
    arg_cell_count = i + 1;
    if (!dval_is_set(d)) {
      EMI_PUSH(2, CCALL_MSG_UNSET);
      return 0;
    }
    if (!convert_arg(pool, d, row->name, &kinds[i], &values[i])) return 0;
  }

  ccall_result r{nullptr, CK_NONE, 0, pool, -1};
  if (!cfunc(&r, n, kinds, values)) return 0;
  if (abort_requested) {
    abort_requested = false;
    EMI_PUSH(0, CCALL_MSG_ABORT);
    return 0;
  }
  dval res;
  if (wants_result && !convert_result(r, row, mode, &res)) return 0;
  exec_pop(stack, n);
  if (wants_result && !xstk_push(stack, &res, 1)) return 0;
  if (policy.trace) {
    xc_trace->ret(x, TRACE_NATIVE_MODULE, fname, 0);
    xc_trace->result(x, wants_result && !policy.hide_result);
  }
  return 1;
}
