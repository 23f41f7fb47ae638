// Calls from native code into interpreted code (see kiv/interp.h).
#include "kiv/interp.h"

#include <cstring>
#include <string>
#include <unordered_map>

#include "emi/emi.h"
#include "kiv.obj/oset.h"
#include "kiv.obj/dsym.h"
#include "kiv.obj/fsym.h"
#include "kiv.obj/ilst.h"
#include "kiv.obj/link.h"
#include "kiv.obj/tspc.h"
#include "kiv/dstr.h"
#include "kiv/dutl.h"
#include "kiv/entrypoints.h"
#include "kiv/rfcreq.h"
#include "kiv/xcon.h"
#include "kiv/xcon_int.h"

namespace {

// Counted on entry, so calls that fail before running anything are included.
int g_call_count = 0;

// The link cache: "module:function" -> a resolved LT_FUNC entry in the
// cache's pool.
mtxid g_cache_pool = MTXID_BAD;
std::unordered_map<std::string, LINK*>* g_cache = nullptr;

// Creates the cache on first use. The map is made only after its pool opens, so a failed attempt
// leaves g_cache null and the next call tries again.
bool cache_ready() {
  if (g_cache) return true;
  g_cache_pool = mtx_open();
  if (g_cache_pool == MTXID_BAD) {
    EMI_PUSH(2, INTERP_MSG_NOMEM);
    return false;
  }
  g_cache = new std::unordered_map<std::string, LINK*>();
  return true;
}

// Closes the call's pool (its stack first, which drops the stack's
// registered references) and gives back the abort tag.
struct call_scope {
  mtxid pool;
  XSTK* stack = nullptr;
  int tag = 0;
  int old_tag = 0;
  ~call_scope() {
    // tag stays 0 until interp_call installs its own abort tag, so an earlier return leaves the
    // surrounding call's tag untouched.
    if (tag) {
      exec_set_abort_tag(old_tag);
      emi_tag_free(tag);
    }
    if (stack) xstk_destroy(stack);
    mtx_close(pool);
  }
};

// The template cell of parameter ref (a DSYM entry), or null.
const dval* param_template(OSET* set, int32_t module, oseginx ref) {
  // Follows three entries of the same module: the symbol, its type specification, and the value
  // cell that serves as template.
  auto* d = static_cast<DSYM*>(xc_entry(set, module, ref, OSID_DSYM));
  auto* t = d ? static_cast<TSPC*>(xc_entry(set, module, d->tspec, OSID_TSPC)) : nullptr;
  return t ? static_cast<dval*>(xc_entry(set, module, t->dvalinx, OSID_DVAL)) : nullptr;
}

// Compares the arguments with the function's parameters: generic
// parameters mark their arguments generic, others convert them (into pool).
int check_args(mtxid pool, OSET* set, int32_t module, oseginx entry, dval* args, int32_t nargs) {
  OSEG* fsyms = omgr_lockseg(set, module, OSID_FSYM);
  if (!fsyms) return 0;
  const FSYM* f = fsym_find_inst(fsyms, entry);
  // Only the list's start index is kept, so the segment can be unlocked before the walk. A
  // function without a list takes no parameters.
  oseginx flst = f ? f->flst : OSEGINX_NONE;
  omgr_unlockseg(set, module, OSID_FSYM);
  int32_t i = 0;
  for (oseginx item = flst; item != OSEGINX_NONE; item = oseg_inxadd(item, 1)) {
    auto* e = static_cast<ILST*>(xc_entry(set, module, item, OSID_ILST));
    if (!e) return 0;
    if (e->inx == OSEGINX_NONE) break;
    // With two parameters and one argument, i is 1 at the second item and equals nargs, so the
    // call is refused as missing an argument.
    if (i == nargs) {
      EMI_PUSH(2, INTERP_MSG_MISSING);
      return 0;
    }
    const dval* tmpl = param_template(set, module, e->inx);
    if (!tmpl) return 0;
    dval* arg = &args[i++];
    if (dval_is_generic(tmpl)) {
      dval_set_generic(arg, 1);
    } else if (!dutl_same_type(arg, tmpl)) {
      // The converted cell replaces only interp_call's local copy; its storage lies in the call's
      // pool and lasts until that closes.
      dval* conv = dutl_can_cast(arg, tmpl) ? dutl_cast(pool, arg, tmpl, 1) : nullptr;
      if (!conv) {
        EMI_PUSH(2, INTERP_MSG_CONVERSION);
        return 0;
      }
      *arg = *conv;
    }
  }
  if (i < nargs) {
    EMI_PUSH(2, INTERP_MSG_EXTRA);
    return 0;
  }
  return 1;
}

}  // namespace

// --- Argument records ------------------------------------------------------------------

kivargs* interp_newargs(mtxid parent) {
  mtxid pool = mtx_open();
  // The record is allocated inside the pool it names, so closing that pool frees the record and
  // the texts built in it together.
  kivargs* a = pool == MTXID_BAD ? nullptr : static_cast<kivargs*>(mtx_alloc(pool, sizeof(kivargs)));
  if (!a) {
    if (pool != MTXID_BAD) mtx_close(pool);
    EMI_PUSH(2, INTERP_MSG_NOMEM);
    return nullptr;
  }
  // Attached only after the allocation succeeded, so the failure path above closes a pool that has
  // no parent yet.
  if (parent != MTXID_BAD) mtx_attach(parent, pool);
  a->pool = pool;
  a->numargs = 0;
  return a;
}

void interp_freeargs(kivargs* a) {
  if (a) mtx_close(a->pool);
}

mtxid interp_argspool(const kivargs* a) {
  KIV_NIL(a);
  return a->pool;
}

int interp_dvalarg(kivargs* a, const dval* cell) {
  KIV_NIL(a);
  KIV_NIL(cell);
  if (!(a->numargs < INTERP_MAXARGS)) kiv_assert_fail("kivargs->numargs < INTERP_MAXARGS", __FILE__, __LINE__);
  a->args[a->numargs++] = *cell;
  return 1;
}

int interp_intarg(kivargs* a, int32_t value, int bt) {
  KIV_ASSERT((bt >= BT_INTEGER && bt <= BT_TIME) || bt == BT_VOID);
  dval d;
  xc_set(&d, (uint32_t(bt) << 24) | INIT, MTXID_BAD, value);
  return interp_dvalarg(a, &d);
}

int interp_strarg(kivargs* a, const char* text) {
  KIV_NIL(a);
  KIV_NIL(text);
  dval d;
  xc_set(&d, uint32_t(BT_STRING) << 24, a->pool, 0);
  if (!dstr_make_value(a->pool, &d, text, int32_t(strlen(text)))) {
    EMI_PUSH(2, INTERP_MSG_NOMEM);
    return 0;
  }
  return interp_dvalarg(a, &d);
}

// --- Calls ------------------------------------------------------------------------------

int interp_call_count() { return g_call_count; }

// Runs the function by building a single call instruction in a fresh context with its own stack,
// pushing the arguments and handing it to exec_call. Everything temporary belongs to scope, so
// each early return cleans up by itself, and the result has to reach the caller's pool before
// scope ends.
int interp_call(mtxid pool, OSET* set, int32_t module, const char* mname, const char* fname,
                kivargs* args, int check, dval* result) {
  KIV_NIL(fname);
  ++g_call_count;
  call_scope scope{mtx_open()};
  if (scope.pool == MTXID_BAD) {
    EMI_PUSH(2, INTERP_MSG_NOMEM);
    return 0;
  }
  if (module == -1) {
    KIV_ASSERT(mname != nullptr && "!nil(mname)");
    module = omgr_findmodule(set, mname);
    if (module == OBJID_BAD) {
      EMI_PUSH(2, INTERP_MSG_NO_MODULE, rfcreq_printable(mname));
      return 0;
    }
  } else if (!mname) {
    mname = omgr_modname(set, module);
  }
  std::string key = std::string(mname) + ":" + fname;
  // The subtracted 1 is the colon: module and function names of 198 characters together pass, 199
  // are refused.
  if (key.size() - 1 > INTERP_MAX_KEY) {
    EMI_PUSH(2, INTERP_MSG_NO_FUNC, rfcreq_printable(key.c_str()));
    return 0;
  }

  scope.stack = xstk_create(scope.pool);
  if (!scope.stack) return 0;
  xcon* top = exec_new_xcon(scope.pool, module, scope.stack);
  if (!top) return 0;
  if (!cache_ready()) return 0;

  LINK* link;
  // A hit skips resolution entirely, so after a module is loaded again its links must first go
  // through interp_unlink_module, or the old entry would be called.
  auto found = g_cache->find(key);
  if (found != g_cache->end()) {
    link = found->second;
  } else {
    // The link enters the cache only once it is resolved; the failing paths free it, so a later
    // call looks the function up afresh.
    link = link_new(g_cache_pool, LT_FUNC, OSEGINX_NONE, OSEGINX_NONE);
    if (!link) {
      EMI_PUSH(2, INTERP_MSG_NOMEM);
      return 0;
    }
    if (!exec_link_func(set, -1, link, mname, fname)) {
      mtx_free(g_cache_pool, link);
      return 0;
    }
    if (!link_is_linked(link)) {
      // A module without initialisation function: nothing to run.
      if (!(strcmp(fname, INIT_FUNC_NAME) == 0))
        kiv_assert_fail("strcmp(fname, INIT_FUNC_NAME) == 0", __FILE__, __LINE__);
      mtx_free(g_cache_pool, link);
      if (result) xc_set(result, 0x11010000, MTXID_BAD, 0);
      return 1;
    }
    g_cache->emplace(key, link);
  }
  // link->entry, used below as the call's operand, is an index within link->module, so the context
  // must run in that module.
  top->module = link->module;

  int32_t nargs = args ? args->numargs : 0;
  // The arguments are copied so that check_args can mark or convert cells without changing the
  // caller's record. The copy is shallow: strings and arrays still belong to their own pools.
  dval cells[INTERP_MAXARGS];
  if (nargs > 0) memcpy(cells, args->args, sizeof(dval) * size_t(nargs));
  // Also a call without arguments is checked: a function with parameters
  // would otherwise read them from below its frame.
  if (check && !check_args(scope.pool, set, link->module, link->entry, cells, nargs)) return 0;
  if (nargs > 0 && !xstk_push(scope.stack, cells, nargs)) return 0;

  auto* call = static_cast<INST*>(mtx_alloc(scope.pool, sizeof(INST)));
  if (!call) {
    EMI_PUSH(2, INTERP_MSG_NOMEM);
    return 0;
  }
  // The word holds the opcode in bits 24-31, the argument count in bits 16-23 and the address mode
  // in bits 8-15. Three arguments add 0x00030000, and INTERP_MAXARGS keeps the count within its
  // byte.
  call->word = (uint32_t(result ? OP_FCALL : OP_PFCALL) << 24) | (uint32_t(nargs) << 16) |
               (uint32_t(inst_admode(AMT_SEGMENT, 0)) << 8);
  call->operand = link->entry;
  exec_set_pc(top, call);

  // Calls can nest, so the previous abort tag is remembered and scope puts it back on success and
  // failure alike.
  scope.tag = emi_tag_new();
  scope.old_tag = exec_set_abort_tag(scope.tag);
  if (!exec_call(top, 1)) return 0;

  if (result) {
    XSTK* s = scope.stack;
    // An empty stack means the function left no result, which is reported as the void cell and not
    // as a failure.
    if (xstk_size(s) == 0) {
      xc_set(result, 0x11010000, MTXID_BAD, 0);
    } else {
      dval* r = xstk_top(s);
      // A plain value is moved out of the stack, which is about to be destroyed. A pointer's
      // target is copied instead, since its storage may still be in use elsewhere.
      if (!xc_is_pointer(r)) return dutl_move(pool, r, result);
      dval* target = exec_deref(top, r);
      if (!target) return 0;
      return dutl_copy_into(pool, target, result);
    }
  }
  return 1;
}

int interp_init_module(OSET* set, int32_t module, const char*) { return exec_init_module(set, module); }

void interp_unlink_module(const char* mname) {
  if (!g_cache || !mname) return;
  // The colon keeps the match to whole module names: "router" drops "router:get_message" but
  // leaves "router2:get_message".
  std::string prefix = std::string(mname) + ":";
  for (auto it = g_cache->begin(); it != g_cache->end();) {
    if (it->first.compare(0, prefix.size(), prefix) == 0) {
      mtx_free(g_cache_pool, it->second);
      // erase returns the following element; advancing the erased iterator would be undefined.
      it = g_cache->erase(it);
    } else {
      ++it;
    }
  }
}
