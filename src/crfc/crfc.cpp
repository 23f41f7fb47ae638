// Typed remote calls from native code (see crfc.h).
#include "crfc/crfc.h"

#include <cstdarg>
#include <cstring>
#include <string>

#include "emi/emi.h"
#include "kiv/dstr.h"
#include "kiv/dtype_ops.h"
#include "kiv/dutl.h"
#include "kiv/dutl_block.h"
#include "kiv/dval.h"
#include "kiv/interp.h"
#include "kiv/interp.h"
#include "kiv/xcon.h"
#include "kiv/rfc/rfc_seam.h"

namespace {

mtxid g_pool = MTXID_BAD;  // the last call's pool
// Set when crfc_init has gone through completely, so a failed initialisation is tried again by the
// next crfc_init.
bool g_ready = false;

int nomem() {
  static const mtx_retry_texts texts = {"Out of Memory, retrying...\n", "Retrying...\n",
                                        "Aborting...\n"};
  return mtx_nomem_retry(texts);
}

// A native program serves nothing: every request fails.
int refuse_request(mtxid, const char*, int32_t, char**, int32_t*) { return 0; }
int idle() { return 1; }

// Where the result goes.
struct result_place {
  int bt = BT_VOID;
  int elem = BT_BAD;
  void* addr = nullptr;
  int32_t* count = nullptr;  // float arrays
};

// Reads one typed argument and, while ok, appends it to the record (the
// value is read in any case, so that the list stays in step); ok becomes
// false when it cannot be built.
void typed_arg(kivargs* a, int bt, va_list& ap, bool& ok) {
  switch (bt) {
    case BT_INTEGER:
    case BT_BOOLEAN:
    case BT_TIME: {
      int32_t v = va_arg(ap, int32_t);
      ok = ok && interp_intarg(a, v, bt);
      return;
    }
    case BT_FLOAT: {
      double v = va_arg(ap, double);
      ok = ok && interp_fltarg(a, v);
      return;
    }
    case BT_STRING: {
      const char* v = va_arg(ap, const char*);
      ok = ok && interp_strarg(a, v);
      return;
    }
    // An array takes two reads, the element type and then the list; stopping after the first would
    // make the list pointer pass for the next type.
    case BT_ARRAY: {
      int elem = va_arg(ap, int);
      KIV_ASSERT(elem == BT_STRING);
      const char* const* v = va_arg(ap, const char* const*);
      ok = ok && interp_straryarg(a, v);
      return;
    }
    // The size of a value of unknown type is not known, so nothing after it in the list could be
    // read correctly.
    default:
      KIV_ASSERT(!"crfc_call_by_name: argument type");
  }
}

bool store_result(mtxid pool, const result_place& rp, const dval* res) {
  // The reply must have exactly the type asked for; nothing is converted. An integer reply to a
  // BT_FLOAT request returns false here, before rp.addr is written, so the caller's variable keeps
  // its earlier value.
  if (dval_get_basetype(res) != rp.bt) return false;  // generic counts as 15
  if (rp.bt == BT_FLOAT) {
    *static_cast<double*>(rp.addr) = dval_get_float(res);
    return true;
  }
  if (rp.bt != BT_STRING && rp.bt != BT_ARRAY) {
    *static_cast<int32_t*>(rp.addr) = dval_get_ival(res);
    return true;
  }
  if (rp.bt == BT_STRING) {
    const char* text = dval_is_set(res) ? dstr_getstr(res) : "";
    char* copy = static_cast<char*>(mtx_copy(pool, text, strlen(text) + 1));
    *static_cast<char**>(rp.addr) = copy;
    return copy != nullptr;
  }
  int32_t n = 0;
  if (rp.elem == BT_FLOAT) {
    float* list = dutl_dval2fltary(pool, res, &n);
    *static_cast<float**>(rp.addr) = list;
    *rp.count = n;
    // An empty float array is a success even with a null list; the count tells the caller how much
    // to read.
    return list != nullptr || n == 0;
  }
  if (rp.elem == BT_STRING) {
    // Elements holding anything but a text (nested arrays, tables) would be
    // read as texts: such a reply is refused.
    auto* a = const_cast<dval*>(res);
    int32_t count = dtype_array()->count(a);
    for (int32_t i = 0; i < count; i++) {
      const dval* e = dtype_array()->elem(a, i, 0);
      if (e && dutl_block_of(e) && dval_get_gnrcbt(e) != BT_STRING) {
        EMI_PUSH(2, 4301, "remote call: reply is not an array of strings");
        return false;
      }
    }
    char** list = dutl_dval2strary(pool, res, &n);
    *static_cast<char***>(rp.addr) = list;
    return list != nullptr;
  }
  int32_t* list = dutl_dval2ary(pool, res, &n);
  *static_cast<int32_t**>(rp.addr) = list;
  return list != nullptr;
}

}  // namespace

int crfc_init(void) {
  if (g_ready) return 1;
  mtx_set_nomem_callback(nomem);
  // A process that already has an address of its own keeps its request handler and idle callback;
  // only the memory callback above is replaced.
  if (!*Rfc_self_addr()) {
    if (Rfc_init(0, 0, 20) != 1) return 0;
    Rfc_set_request_handler(refuse_request);
    Rfc_set_idle_callback(idle);
  }
  g_ready = true;
  return 1;
}

int crfc_call_by_name(const char* address, int result_bt, ...) {
  // The previous call's pool goes once the arguments are copied: they may
  // be texts of the previous result.
  mtxid previous = g_pool;
  g_pool = mtx_open();
  // Closes the previous pool on the early returns as well, so a failed call also ends the earlier
  // results. The normal path closes it sooner and sets id to MTXID_BAD so that it is not closed
  // twice.
  struct closer {
    mtxid id;
    ~closer() {
      if (id != MTXID_BAD) mtx_close(id);
    }
  } old{previous};
  if (g_pool == MTXID_BAD) return 0;
  va_list ap;
  va_start(ap, result_bt);
  result_place rp;
  rp.bt = result_bt;
  if (result_bt == BT_ARRAY) {
    rp.elem = va_arg(ap, int);
    KIV_ASSERT(rp.elem >= BT_INTEGER && rp.elem <= BT_STRING);
  } else {
    KIV_ASSERT(result_bt == BT_VOID || result_bt == BT_INTEGER || result_bt == BT_BOOLEAN ||
               result_bt == BT_TIME || result_bt == BT_FLOAT || result_bt == BT_STRING);
  }
  if (result_bt != BT_VOID) rp.addr = va_arg(ap, void*);
  // elem stays BT_BAD unless the result is an array, so a plain BT_FLOAT result reads no count
  // pointer here. For an array of BT_FLOAT the reads so far are elem, the list variable and the
  // count variable, in that order.
  if (rp.elem == BT_FLOAT) rp.count = va_arg(ap, int32_t*);
  const char* module = va_arg(ap, const char*);
  const char* func = va_arg(ap, const char*);
  kivargs* args = interp_newargs(g_pool);
  bool ok = args != nullptr;
  // With args null, ok is already false and typed_arg only steps over the values without touching
  // the record. The walk must still reach BT_VOID, because the time-out stands behind it.
  for (int bt = va_arg(ap, int); bt != BT_VOID; bt = va_arg(ap, int)) typed_arg(args, bt, ap, ok);
  int timeout = va_arg(ap, int);
  va_end(ap);
  if (!ok) return 0;

  // Copied because the address may be a text of the previous result, such as one from
  // kivrfc_locate, and that pool is closed before the call goes out.
  std::string dest = address ? address : "";
  const char* prefix = Rfc_call_prefix(result_bt == BT_VOID, result_bt, module, func);
  dstr* payload = dstr_create(g_pool, prefix, int32_t(strlen(prefix)));
  for (int32_t i = 0; payload && i < args->numargs; i++)
    payload = dutl_dval2wire(g_pool, payload, &args->args[i]);
  if (!payload) return 0;
  char* reply = nullptr;
  int32_t reply_len = 0;
  // Module, function and arguments are all in the payload by now, so nothing needs the previous
  // pool any more.
  if (old.id != MTXID_BAD) mtx_close(old.id);
  old.id = MTXID_BAD;
  if (!Rfc_call(g_pool, dest.c_str(), timeout, dstr_text(payload), dstr_length(payload), &reply,
                &reply_len))
    return 0;
  // Without a result there is no reply to look at: a call that went through is enough.
  if (result_bt == BT_VOID) return 1;
  if (!reply || reply_len <= 0) return 0;
  dval res{};
  dval_set(&res, BT_BAD, 0, g_pool, int32_t(0));
  if (!dutl_wire2dval(g_pool, reply, reply + reply_len, &res)) return 0;
  return store_result(g_pool, rp, &res) ? 1 : 0;
}

int crfc_connect(const char* address, rfc_conn_cb cb, void* data) {
  return Rfc_connect(address, cb, data);
}
int crfc_connected(const char* address) { return Rfc_connected(address); }
int crfc_free_conn(const char* address) { return Rfc_free_conn(address); }
int crfc_close_all(void) {
  Rfc_close_all();
  return 1;
}
int crfc_event_pass(int timeout) { return Rfc_event_loop(RFC_ANY_ADDR, 0, timeout); }
int crfc_get_dump(void) { return Rfc_get_dump(); }
int crfc_set_dump(int flag) {
  Rfc_set_dump(flag);
  // Returns the flag as the layer holds it, not the one passed in.
  return Rfc_get_dump();
}

void crfc_reset_for_tests(void) {
  if (g_pool != MTXID_BAD) mtx_close(g_pool);
  g_pool = MTXID_BAD;
  g_ready = false;
  rfc_reset_for_tests();
}
