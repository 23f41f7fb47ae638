// The call trace: switches, the one-time set-up, the choice of what is
// traced, the line writers and the trace form of values.
#include "kiv/trace.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "emi/emi.h"
#include "kiv.obj/fsym.h"
#include "kiv.obj/oset.h"
#include "kiv.obj/strs.h"
#include "kiv/dary.h"
#include "kiv/dstr.h"
#include "kiv/op_cvbs.h"
#include "kiv/prof.h"
#include "kiv/tabl.h"
#include "kiv/trace_policy.h"
#include "kiv/exec_hooks.h"
#include "kiv/exec_operand.h"
#include "kiv/xcon.h"
#include "kiv/xstk.h"
#include "norvale/src/norvale.h"
#include "util/htbl.h"

namespace {

// --- Trace state -----------------------------------------------------------------
bool g_all = false;                    // trace-all
mtxid g_pool = MTXID_BAD;              // the trace pool
HTBL* g_table = nullptr;               // traced names (value 1)
int g_length = TRACE_DEFAULT_LENGTH;   // elements shown of an array or table
int g_indent = 0;
bool g_setup_pending = true;
std::string g_startup_name;            // the start-up trace, empty for none
bool g_hide_result = false;            // the return line being written hides its result

FILE* g_log = nullptr;                 // personal log, null for standard error
exec_trace_clock_fn g_clock = nullptr;

// The receiver type names of method traces and their base types.
struct receiver_type {
  const char* name;
  int bt;
};
constexpr receiver_type receiver_types[] = {
    {"compver", BT_CV}, {"bindsite", BT_BSITE}, {"array", BT_ARRAY}, {"table", BT_TABLE}};
constexpr int METHOD_CODES = 256;  // codes an argument byte can select

const receiver_type* find_receiver(std::string_view name) {
  for (const receiver_type& r : receiver_types)
    if (name == r.name) return &r;
  return nullptr;
}

// The trace table, created on first need (4310 when it cannot be).
HTBL* table() {
  if (g_table) return g_table;
  if (g_pool == MTXID_BAD) g_pool = MTX_OPEN(trace);
  if (g_pool != MTXID_BAD) g_table = htbl_create(g_pool);
  if (!g_table) EMI_PUSH(1, TRACE_MSG_NOMEM);
  return g_table;
}

bool table_holds(const char* key) { return g_table && htbl_lookup(g_table, key) != 0; }

// --- Name check ------------------------------------------------------------------------

// Any function symbol counts, an external one too: that is how a module
// names the remote functions it calls.
bool module_has_function(OSET* set, int32_t module, const char* name) {
  bool found = false;
  OSEG* fsyms = omgr_lockseg(set, module, OSID_FSYM);
  if (!fsyms) return false;
  if (OSEG* strs = omgr_lockseg(set, module, OSID_STRS)) {
    auto* f = static_cast<const FSYM*>(fsyms->data);
    for (int32_t i = 0; i < fsyms->numused && !found; ++i) {
      const char* text = strs_get(strs, f[i].name);
      found = text && strcmp(text, name) == 0;
    }
    omgr_unlockseg(set, module, OSID_STRS);
  }
  omgr_unlockseg(set, module, OSID_FSYM);
  return found;
}

bool any_module_has_function(OSET* set, const char* name) {
  for (int32_t i = 0; i < set->nextent; ++i)
    if (set->modules[i] && module_has_function(set, i, name)) return true;
  return false;
}

bool is_method(const receiver_type& r, const char* name) {
  for (int code = 0; code < METHOD_CODES; ++code) {
    const char* method = nullptr;
    exec_method_info(r.bt, code, nullptr, &method, nullptr);
    if (method && strcmp(method, name) == 0) return true;
  }
  return false;
}

bool name_known(const char* name) {
  if (const char* colon = strchr(name, ':')) {
    std::string a(name, size_t(colon - name));
    const char* b = colon + 1;
    if (const receiver_type* r = find_receiver(a)) return is_method(*r, b);
    OSET* set = exec_get_objset();
    int32_t module = omgr_findmodule(set, a.c_str());
    return module != OBJID_BAD && module_has_function(set, module, b);
  }
  if (find_receiver(name)) return true;
  OSET* set = exec_get_objset();
  return omgr_findmodule(set, name) != OBJID_BAD || any_module_has_function(set, name);
}

// --- Trace form of values -------------------------------------------------------------

void append_value(std::string& out, const dval* cell);

void append_int(std::string& out, const char* name, const dval* cell) {
  out += name;
  if (dval_is_set(cell))
    out += "(" + std::to_string(dval_get_ival(cell)) + ")";
  else
    out += "(?)";
}

// At most the trace length of elements (always the first), then ", ...".
int32_t shown_count(int32_t count) {
  int32_t limit = g_length < 1 ? 1 : g_length;
  return count < limit ? count : limit;
}

void append_array(std::string& out, const dval* cell) {
  out += "array[";
  int32_t count = dval_is_set(cell) ? dary_count(cell) : 0;
  if (count > 0) {
    const DARY* d = dary_block(cell);
    int32_t shown = shown_count(count);
    for (int32_t i = 0; i < shown; ++i) {
      if (i) out += ", ";
      append_value(out, dary_slot(d, i + 1));
    }
    if (shown < count) out += ", ...";
  }
  out += "]";
}

void append_table(std::string& out, const dval* cell) {
  out += "table[";
  int32_t count = dval_is_set(cell) ? tabl_count(cell) : 0;
  if (count > 0) {
    const TABL* t = tabl_record(cell);
    const DARY* keys = dary_block(&t->keys);
    const DARY* values = dary_block(&t->values);
    int32_t shown = shown_count(count);
    for (int32_t i = 0; i < shown; ++i) {
      if (i) out += ", ";
      append_value(out, dary_slot(keys, i + 1));
      out += " -> ";
      append_value(out, dary_slot(values, i + 1));
    }
    if (shown < count) out += ", ...";
  }
  out += "]";
}

void append_plain(std::string& out, const dval* cell, int bt) {
  switch (bt) {
    case BT_INTEGER: return append_int(out, "int", cell);
    case BT_ENUM: return append_int(out, "enum", cell);
    case BT_BSITE: return append_int(out, "bsite", cell);
    case BT_CV: return append_int(out, "cv", cell);
    case BT_TIME: return append_int(out, "time", cell);
    case BT_BOOLEAN:
      out += !dval_is_set(cell) ? "bool(?)" : dval_get_ival(cell) ? "bool(TRUE)" : "bool(FALSE)";
      return;
    case BT_FLOAT: {
      if (!dval_is_set(cell)) {
        out += "float(?)";
        return;
      }
      char buf[64];
      snprintf(buf, sizeof buf, "float(%f)", double(dval_get_float(cell)));
      out += buf;
      return;
    }
    case BT_STRING: {
      const char* text = dval_is_set(cell) ? dstr_getstr(cell) : nullptr;
      if (!text) {
        out += "string(?)";
        return;
      }
      out += "string(";
      out.append(text, strnlen(text, TRACE_MAX_STRING));
      out += ")";
      return;
    }
    case BT_ARRAY: return append_array(out, cell);
    case BT_TABLE: return append_table(out, cell);
    case BT_COMP: out += "composite"; return;
    case BT_VOID: out += "void"; return;
    case BT_BINARY: out += "binary"; return;
    default: return;  // other types show nothing
  }
}

void append_value(std::string& out, const dval* cell) {
  if (dval_is_generic(cell)) {
    // The held value, shown as if the cell were declared with its type.
    dval held = *cell;
    dval_set_generic(&held, 0);
    out += "generic(";
    append_plain(out, &held, dval_get_gnrcbt(&held));
    out += ")";
    return;
  }
  append_plain(out, cell, dval_get_basetype(cell));
}

// --- Lines -------------------------------------------------------------------------------

// The stamp and the indent that begin every line.
std::string line_head() {
  std::string out = exec_trace_stamp(exec_trace_stream());
  out += ' ';
  // "%*s" of " " with the indent as width: at least one blank.
  out.append(g_indent > 1 ? size_t(g_indent) : 1, ' ');
  return out;
}

void write_line(const std::string& text) {
  FILE* out = exec_trace_stream();
  fputs(text.c_str(), out);
  fflush(out);
}

// The target of a pointer cell, without messages; null when it cannot be
// reached (the trace then shows nothing for it).
const dval* quiet_deref(xcon* x, const dval* cell) {
  if (dval_get_basetype(cell) != BT_POINTER) return cell;
  uint32_t flags = dval_get_flags(cell);
  XSTK* s = x->stack;
  if (flags & RELP) {
    int32_t ptr = xstk_ptr_of(s, cell) + dval_get_ival(cell);
    return xstk_ptr_valid(s, ptr) ? &xstk_cells(s)[xstk_ptr_index(ptr)] : nullptr;
  }
  if (flags & SINX) {
    // A data cell of a module; a link to another module's data is not followed.
    oseginx ref = dval_get_ival(cell);
    if ((ref >> 16) != OSID_DVAL) return nullptr;
    return static_cast<const dval*>(omgr_addr(x->objset, dval_get_uval(cell), ref));
  }
  if (flags & ABSP) return static_cast<const dval*>(dval_get_ptr(cell));
  return nullptr;
}

// The top nargs cells, deepest first, separated by ", ".
void append_args(std::string& out, xcon* x, int nargs, const trace_policy& p, bool deref) {
  XSTK* s = x->stack;
  int32_t size = xstk_size(s);
  KIV_ASSERT(nargs >= 0 && nargs <= size);
  for (int i = 0; i < nargs; ++i) {
    if (i) out += ", ";
    const dval* cell = &xstk_cells(s)[size - nargs + i];
    if (deref) cell = quiet_deref(x, cell);
    if (cell) append_value(out, trace_shown_arg(p, cell));
  }
}

// One call or return line: the prefix, the callee (the module name, or a
// method's receiver in trace form), ":f(", the arguments and ")".  A call
// line ends with "\n" here; a return line is ended by exec_trace_result.
// For a method, module is the receiver's type name.
void call_line(xcon* x, const char* prefix, const char* module, const dval* receiver,
               const char* func, int nargs, bool ending, bool deref = false) {
  exec_check(x);
  trace_policy p = trace_policy_of(module, func);
  std::string out = line_head();
  out += prefix;
  if (receiver)
    append_value(out, receiver);
  else
    out += module;
  out += ':';
  out += func;
  out += '(';
  append_args(out, x, nargs, p, deref);
  out += ')';
  g_hide_result = !ending && p.hide_result;
  if (ending) out += '\n';
  write_line(out);
}

void lower_indent() {
  if (g_indent > 0) --g_indent;
}

// Signal 25, delivered on the main thread at a polling point: toggles
// trace-all.  The layer keeps the handler installed.
void on_toggle_signal(int) {
  if (g_all)
    exec_stop_trace();
  else
    exec_start_trace();
}

// ZEP_TRACE: empty or "all" traces everything, else blank-separated names.
void read_environment() {
  const char* env = getenv("ZEP_TRACE");
  if (!env) return;
  if (!*env || strcasecmp(env, "all") == 0) {
    exec_start_trace();
    return;
  }
  std::string_view rest(env);
  while (!rest.empty()) {
    size_t blank = rest.find(' ');
    std::string piece(rest.substr(0, blank));
    rest = blank == std::string_view::npos ? std::string_view() : rest.substr(blank + 1);
    if (piece.empty()) continue;  // blanks in a row
    if (!exec_start_ftrace(piece.c_str())) emi_flush(0);
  }
}

int to_stderr() { return exec_trace_stream() == stderr; }

// The abort message's line in the personal log.
void log_line(const char* text) {
  FILE* out = exec_trace_stream();
  fprintf(out, "%s %s\n", exec_trace_stamp(out), text);
  fflush(out);
}

int mask_enter(const char* module, const char* func) { return trace_mask_enter(module, func); }

const exec_trace_hooks hooks = {
    exec_trace_active,   exec_trace_applies,  exec_trace_call,     exec_trace_return,
    exec_trace_result,   exec_trace_setup,    exec_profile_on,     exec_profile_before,
    exec_profile_after,  exec_profile_call,   to_stderr,           log_line,
    mask_enter,          trace_mask_leave,
};

}  // namespace

// --- Switches ---------------------------------------------------------------------------

void exec_start_trace() { g_all = true; }

void exec_stop_trace() {
  g_all = false;
  if (g_table && g_table->count > 0 && !htbl_clear(g_table)) g_table = nullptr;  // table freed
}

int exec_trace_is_set() { return g_all; }

int exec_start_ftrace(const char* name) {
  KIV_NIL(name);
  if (strlen(name) > TRACE_MAX_NAME || !name_known(name)) {
    EMI_PUSH(2, TRACE_MSG_UNKNOWN, name);
    return 0;
  }
  HTBL* t = table();
  if (!t) return 0;
  if (!htbl_insert(t, name, 1)) {
    EMI_PUSH(1, TRACE_MSG_NOMEM);
    return 0;
  }
  return 1;
}

int exec_stop_ftrace(const char* name) {
  KIV_NIL(name);
  if (g_table) htbl_delete(g_table, name);
  return 1;
}

int exec_ftrace_is_set(const char* name) {
  KIV_NIL(name);
  return table_holds(name);
}

char** exec_traced_funcs(mtxid pool) {
  uint32_t count = g_table ? g_table->count : 0;
  auto** names = static_cast<char**>(mtx_alloc(pool, (count + 1) * sizeof(char*)));
  if (!names) {
    EMI_PUSH(1, TRACE_MSG_NOMEM);
    return nullptr;
  }
  uint32_t n = 0;
  if (count > 0) {
    htbl_tv* tv = htbl_tv_open(g_table);
    if (!tv) {
      EMI_PUSH(1, TRACE_MSG_NOMEM);
      return nullptr;
    }
    const char* key;
    uintptr_t value;
    while (htbl_tv_next(tv, &key, &value)) {
      KIV_ASSERT(n < count);
      names[n] = static_cast<char*>(mtx_copy(pool, key, strlen(key) + 1));
      if (!names[n]) {
        htbl_tv_close(tv);
        EMI_PUSH(1, TRACE_MSG_NOMEM);
        return nullptr;
      }
      ++n;
    }
  }
  names[n] = nullptr;
  return names;
}

int exec_set_trace_length(int n) { return g_length = n; }
int exec_get_trace_length() { return g_length; }

void exec_trace_request_startup(const char* name) { g_startup_name = name ? name : ""; }

// --- Set-up -------------------------------------------------------------------------------

int exec_trace_install() {
  exec_set_trace_hooks(&hooks);
  exec_set_remote_trace(exec_trace_remote_call, exec_trace_remote_return);
  return 1;
}

int exec_trace_setup() {
  if (!g_setup_pending) return 1;
  if (!table()) return 0;  // the next context tries again
  if (!g_startup_name.empty() && !exec_start_ftrace(g_startup_name.c_str())) emi_flush(0);
  g_length = TRACE_DEFAULT_LENGTH;
  read_environment();
  nrv_signal(NRV_SIGUSR1, on_toggle_signal);
  g_setup_pending = false;
  return 1;
}

int exec_trace_active() { return g_all || (g_table && g_table->count > 0); }

int exec_trace_applies(const char* module, const char* func) {
  KIV_NIL(module);
  KIV_NIL(func);
  if (!trace_policy_of(module, func).trace) return 0;
  if (g_all) return 1;
  if (!g_table || g_table->count == 0) return 0;
  if (table_holds(func) || table_holds(module)) return 1;
  size_t lm = strlen(module), lf = strlen(func);
  if (lm + lf >= TRACE_MAX_NAME + 1) return 0;
  std::string both = std::string(module) + ":" + func;
  return table_holds(both.c_str());
}

// --- Lines --------------------------------------------------------------------------------

void exec_trace_call(xcon* x, const char* module, const char* func, int nargs) {
  ++g_indent;
  call_line(x, "calling ", module, nullptr, func, nargs, true);
}

void exec_trace_return(xcon* x, const char* module, const char* func, int nargs) {
  call_line(x, "return from ", module, nullptr, func, nargs, false);
}

void exec_trace_result(xcon* x, int has_result) {
  exec_check(x);
  std::string out;
  if (has_result && !g_hide_result) {
    out += ": ";
    append_value(out, xstk_top(x->stack));
  }
  out += '\n';
  g_hide_result = false;
  write_line(out);
  lower_indent();
}

void exec_trace_method_call(xcon* x, const char* type_name, const char* method,
                            const dval* receiver, int nargs) {
  KIV_NIL(receiver);
  ++g_indent;
  call_line(x, "calling ", type_name, receiver, method, nargs, true);
}

void exec_trace_method_return(xcon* x, const char* type_name, const char* method,
                              const dval* receiver, int nargs) {
  KIV_NIL(receiver);
  call_line(x, "return from ", type_name, receiver, method, nargs, false);
}

void exec_trace_remote_call(xcon* x, const char* module, const char* func, int nargs) {
  ++g_indent;
  call_line(x, "calling remote ", module, nullptr, func, nargs, true, true);
}

void exec_trace_remote_return(xcon* x, const char* module, const char* func, int has_result) {
  exec_check(x);
  trace_policy p = trace_policy_of(module, func);
  std::string out = line_head();
  out += "return from ";
  out += func;
  if (has_result && !p.hide_result) {
    out += ": ";
    append_value(out, xstk_top(x->stack));
  }
  out += '\n';
  write_line(out);
  lower_indent();
}

void exec_trace_value(FILE* out, const dval* cell) {
  KIV_NIL(cell);
  std::string text;
  append_value(text, cell);
  fputs(text.c_str(), out);
}

int exec_trace_indent() { return g_indent; }

// --- Stream, stamp and clock ---------------------------------------------------------------

void exec_trace_set_log(FILE* log) { g_log = log; }

FILE* exec_trace_stream() { return g_log ? g_log : stderr; }

const char* exec_trace_stamp(FILE* out) {
  thread_local char buf[40];
  time_t now = g_clock ? g_clock() : time(nullptr);
  struct tm tm;
  bool local = out == stderr;
  if (local ? !localtime_r(&now, &tm) : !gmtime_r(&now, &tm)) {
    buf[0] = '\0';
    return buf;
  }
  strftime(buf, sizeof buf, local ? "%m/%d/%Y %H:%M:%S" : "%m/%d/%Y %H:%M:%S GMT", &tm);
  return buf;
}

void exec_trace_set_clock(exec_trace_clock_fn now) { g_clock = now; }
