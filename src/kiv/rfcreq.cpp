// The request runner and the session values it reads (see rfcreq.h).
#include "kiv/rfcreq.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "emi/emi.h"
#include "kiv.obj/fsym.h"
#include "kiv.obj/oimg.h"
#include "kiv.obj/oset.h"
#include "kiv/dstr.h"
#include "kiv/dutl.h"
#include "kiv/interp.h"
#include "kiv/xcon.h"
#include "kiv/xcon_int.h"

namespace {

// --- The built-in session: what a process without the remote-call layer has.
int32_t g_priv = -1;

int32_t own_get_priv() { return g_priv; }
void own_set_priv(int32_t p) { g_priv = p; }
// Returning 0 leaves the out value untouched; the effective privilege is then the payload's own.
int own_ceiling(int32_t*) { return 0; }
const char* own_user() { return nullptr; }
int own_stamp_set() { return 0; }
void own_touch(time_t) {}
const char* own_address() { return "self"; }

// Filled by position, in the member order of rfcreq_session; the closing null says there is no
// event loop to turn.
const rfcreq_session g_builtin = {own_get_priv, own_set_priv, own_ceiling,   own_user,
                                  own_stamp_set, own_touch,   own_address, nullptr};
const rfcreq_session* g_session = nullptr;

// Chosen anew at each use, so installing or removing a session takes effect with the next call.
const rfcreq_session& session() { return g_session ? *g_session : g_builtin; }

// Pushes 4301 (severity 2) with a plain description.
int refuse(const std::string& text) {
  EMI_PUSH(2, EXEC_MSG_TEXT, text);
  return 0;
}

// Strict decimal number in 32-bit range, optionally negative.
bool parse_priv(const char* text, int32_t* out) {
  const char* p = text;
  if (*p == '-') p++;
  // Ten digits at most keep the sum far inside 64 bits: 9999999999 is accumulated without overflow
  // and then fails the range test below. An empty text or a lone "-" is refused here.
  if (!*p || strlen(p) > 10) return false;
  int64_t v = 0;
  for (; *p; p++) {
    if (*p < '0' || *p > '9') return false;
    v = v * 10 + (*p - '0');
  }
  if (*text == '-') v = -v;
  if (v < INT32_MIN || v > INT32_MAX) return false;
  *out = int32_t(v);
  return true;
}

// Ends one served request: prints the messages pushed since its tag, then
// closes its pool.
struct serve_scope {
  // Taken on construction, so the scope must exist before the request pushes its first message.
  // The pool is closed last, once the messages are printed and the tag is freed.
  int tag = emi_tag_new();
  mtxid pool = MTXID_BAD;
  ~serve_scope() {
    emi_flush(tag);
    emi_tag_free(tag);
    if (pool != MTXID_BAD) mtx_close(pool);
  }
};

// Turns segment-read reporting on while a request's names are looked up.
struct verbose_scope {
  verbose_scope() { oimg_set_verbose(1); }
  ~verbose_scope() { oimg_set_verbose(0); }
};

// 1 when the module has a function symbol of that name (exported or not:
// the link made for the call accepts exported ones only).
bool has_function(OSET* set, int32_t module, const char* name) {
  // The symbol pointer is reduced to a bool before either segment is unlocked, and each lock that
  // succeeded gets its unlock.
  OSEG* fsyms = omgr_lockseg(set, module, OSID_FSYM);
  if (!fsyms) return false;
  OSEG* strs = omgr_lockseg(set, module, OSID_STRS);
  bool found = strs && fsym_find(fsyms, strs, name, 1) != nullptr;
  if (strs) omgr_unlockseg(set, module, OSID_STRS);
  omgr_unlockseg(set, module, OSID_FSYM);
  return found;
}

}  // namespace

// --- Session values -------------------------------------------------------------------------

const rfcreq_session* rfcreq_set_session(const rfcreq_session* s) {
  // Only the pointer is kept, so the session must outlive its installation; the returned one lets
  // a caller put the former back.
  const rfcreq_session* old = g_session;
  g_session = s;
  return old;
}

const rfcreq_session* rfcreq_get_session() { return &session(); }

int32_t rfcreq_active_privilege() { return session().get_active_privilege(); }
void rfcreq_set_active_privilege(int32_t priv) { session().set_active_privilege(priv); }

int32_t rfcreq_effective_privilege(int32_t payload_priv) {
  int32_t ceiling = 0;
  if (!session().get_ceiling(&ceiling)) return payload_priv;
  // Only bits set in both survive: payload 6 under ceiling 3 gives 2.
  return payload_priv == -1 ? ceiling : (payload_priv & ceiling);
}

// --- Payloads ---------------------------------------------------------------------------------

std::string rfcreq_printable(const char* text) {
  std::string out;
  // Read as unsigned, so that bytes from 0x80 up do not turn negative and pass for control
  // characters; they are copied unchanged, while a newline becomes the four characters \x0A.
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; p++) {
    if (*p < 0x20 || *p == 0x7F) {
      char buf[8];
      snprintf(buf, sizeof buf, "\\x%02X", *p);
      out += buf;
    } else {
      out += char(*p);
    }
  }
  return out;
}

// Each field's closing comma is overwritten with a NUL and the fields point into the payload, so
// the buffer must be writable and outlive out. After a refusal out may be partly filled and
// earlier commas already replaced.
int rfcreq_parse(char* payload, int32_t len, rfcreq_fields* out) {
  KIV_NIL(payload);
  KIV_NIL(out);
  if (len < 2) return refuse("malformed request: payload too short");
  if (payload[0] != '0' && payload[0] != '1') return refuse("malformed request: bad result flag");
  int bt = payload[1] - 'a';
  if (bt <= 0 || bt > BT_LAST || bt == BT_POINTER)
    return refuse("malformed request: bad result type letter");
  out->noresult = payload[0] - '0';
  out->result_bt = bt;
  // Four fields, each ended by a comma, none holding a NUL.
  static const char* const names[4] = {"module", "function", "privilege", "user"};
  const size_t limits[4] = {INTERP_MAX_KEY, INTERP_MAX_KEY, RFCREQ_MAX_PRIV_FIELD, RFCREQ_MAX_USER};
  const char* fields[4];
  char* p = payload + 2;
  char* end = payload + len;
  for (int i = 0; i < 4; i++) {
    // The search is bounded by the payload's end, not by a NUL. In "0cmod,fn,-1,ann,xyz" the
    // fields are mod, fn, -1 and ann, and xyz is left as the arguments.
    char* comma = static_cast<char*>(memchr(p, ',', size_t(end - p)));
    if (!comma) return refuse(std::string("malformed request: no ") + names[i] + " field");
    // The fields are used as C strings later, where an embedded NUL would silently hide the bytes
    // after it.
    if (memchr(p, '\0', size_t(comma - p)))
      return refuse(std::string("malformed request: NUL in the ") + names[i] + " field");
    if (size_t(comma - p) > limits[i])
      return refuse(std::string("malformed request: ") + names[i] + " field too long");
    *comma = '\0';
    fields[i] = p;
    p = comma + 1;
  }
  out->module = fields[0];
  out->func = fields[1];
  out->priv = fields[2];
  out->user = fields[3];
  out->args = p;
  out->args_len = int32_t(end - p);
  return 1;
}

// With a result wanted, base type 2, module mod, function fn, privilege -1 and no user, the text
// built here is "0cmod,fn,-1,,": the empty user keeps its comma, which rfcreq_parse requires.
char* rfcreq_call_prefix(mtxid pool, int noresult, int result_bt, const char* module,
                         const char* func) {
  if (xc_rfc) return xc_rfc->call_prefix(pool, noresult, result_bt, module, func);
  const char* user = session().get_user();
  std::string text;
  text += char('0' + (noresult ? 1 : 0));
  text += char('a' + result_bt);
  text += module;
  text += ',';
  text += func;
  text += ',';
  text += std::to_string(rfcreq_active_privilege());
  text += ',';
  text += user ? user : "";
  text += ',';
  auto* copy = static_cast<char*>(mtx_copy(pool, text.c_str(), text.size() + 1));
  if (!copy) EMI_PUSH(2, INTERP_MSG_NOMEM);
  return copy;
}

// --- Calls through the remote-call layer -----------------------------------------------------

int rfcreq_call(mtxid pool, const char* address, int timeout, const char* payload,
                int32_t payload_len, char** reply, int32_t* reply_len) {
  *reply = nullptr;
  *reply_len = 0;
  if (xc_rfc) {
    char* got = nullptr;
    int32_t got_len = 0;
    int ok = xc_rfc->call(pool, address, timeout, payload, payload_len, &got, &got_len);
    // The port hands over a heap buffer, which is freed here whether or not the copy into the pool
    // succeeds; a failed copy turns even a successful call into 0.
    if (got) {
      *reply = static_cast<char*>(mtx_alloc(pool, size_t(got_len) + 1));
      if (*reply) {
        memcpy(*reply, got, size_t(got_len));
        (*reply)[got_len] = '\0';
        *reply_len = got_len;
      } else {
        EMI_PUSH(1, EXEC_MSG_NOMEM);
        ok = 0;
      }
      free(got);
    }
    return ok;
  }
  // No remote-call layer: only this process can be reached.
  const char* self = session().own_address();
  if (address && *address && strcmp(address, "self") != 0 && !(self && strcmp(address, self) == 0))
    return refuse(std::string("no remote-call layer to reach ") + rfcreq_printable(address));
  return exec_rfc_request(pool, payload, payload_len, reply, reply_len);
}

// --- The request runner ----------------------------------------------------------------------

int exec_rfc_request(mtxid pool, const char* payload, int32_t payload_len, char** reply,
                     int32_t* reply_len) {
  KIV_NIL(reply);
  KIV_NIL(reply_len);
  *reply = nullptr;
  *reply_len = 0;
  serve_scope scope;
  if (!payload || payload_len < 0) return refuse("malformed request: no payload");

  // Parsing writes into the text, and the payload is the caller's constant one; the string also
  // supplies a closing NUL. The fields in rc point into this copy, so it must live as long as they
  // are used.
  std::string copy(payload, size_t(payload_len));
  rfcreq_fields rc;
  if (!rfcreq_parse(copy.data(), payload_len, &rc)) return 0;
  // Each name can be within its own limit in rfcreq_parse and the two still be too long together.
  if (strlen(rc.module) + strlen(rc.func) > INTERP_MAX_KEY)
    return refuse(std::string("malformed request: names too long for ") +
                  rfcreq_printable(rc.module) + ":" + rfcreq_printable(rc.func));

  const char* session_user = session().get_user();
  if (session_user && *session_user && *rc.user && strcmp(rc.user, session_user) != 0)
    return refuse(std::string("request refused: user ") + rfcreq_printable(rc.user) +
                  " is not the session's user");
  int32_t priv;
  if (parse_priv(rc.priv, &priv)) {
    rfcreq_set_active_privilege(rfcreq_effective_privilege(priv));
  } else {
    fprintf(stderr, "Warning -- obsolete RFC protocol detected (%s:%s)!!\n",
            rfcreq_printable(rc.module).c_str(), rfcreq_printable(rc.func).c_str());
  }

  OSET* set = exec_get_objset();
  {
    // Reporting is switched off again at the end of this block, before the function is called.
    verbose_scope verbose;
    int32_t module = omgr_findmodule(set, rc.module);
    if (module == OBJID_BAD) {
      fprintf(stderr, "Module not found: %s.\n", rfcreq_printable(rc.module).c_str());
      return 1;
    }
    if (!has_function(set, module, rc.func)) {
      fprintf(stderr, "Function not found: %s:%s.\n", rfcreq_printable(rc.module).c_str(),
              rfcreq_printable(rc.func).c_str());
      return 1;
    }
  }

  // Arguments and the result live in this pool, which the scope closes on each return from here
  // on; the reply must therefore be copied to the caller's pool.
  scope.pool = mtx_open();
  kivargs* args = scope.pool == MTXID_BAD ? nullptr : interp_newargs(scope.pool);
  if (!args) {
    EMI_PUSH(1, EXEC_MSG_NOMEM);
    return 0;
  }
  const char* p = rc.args;
  const char* end = rc.args + rc.args_len;
  while (p < end) {
    // Tested before the next argument is decoded: exactly INTERP_MAXARGS arguments pass, and one
    // more refuses the request.
    if (args->numargs == INTERP_MAXARGS) {
      EMI_PUSH(2, INTERP_MSG_EXTRA);
      return 0;
    }
    dval arg{};
    dval_set(&arg, BT_BAD, 0, scope.pool, int32_t(0));
    // The call returns where the next argument starts; null means this one could not be read, and
    // the function is then not run.
    p = dutl_wire2dval(scope.pool, p, end, &arg);
    if (!p) return 0;
    interp_dvalarg(args, &arg);
  }

  const bool wanted = !rc.noresult && rc.result_bt != BT_VOID;
  dval result{};
  // The arguments are checked against the parameters: too few, too many or
  // unconvertible ones refuse the request.
  int ok = interp_call(scope.pool, set, -1, rc.module, rc.func, args, 1, wanted ? &result : nullptr);
  if (ok && wanted) {
    const bool generic = rc.result_bt == BT_GENERIC;
    const int was_generic = dval_is_generic(&result);
    if (generic) dval_set_generic(&result, 1);
    // A generic request takes a result of another type; otherwise the base type must match
    // exactly, as nothing is converted here.
    if (!generic && dval_get_basetype(&result) != rc.result_bt)
      return refuse(std::string("result of ") + rfcreq_printable(rc.module) + ":" +
                    rfcreq_printable(rc.func) + " is " + dutl_type_name(&result) +
                    ", not the requested type");
    if (dval_get_gnrcbt(&result) == BT_COMP && !dval_is_set(&result))
      return refuse("result is an unset composite");
    dstr* text = dutl_dval2wire(scope.pool, nullptr, &result);
    if (generic) dval_set_generic(&result, was_generic);
    // A null text shares the out-of-memory branch with a failed allocation; the extra byte takes
    // the closing NUL.
    char* out = text ? static_cast<char*>(mtx_alloc(pool, size_t(dstr_length(text)) + 1)) : nullptr;
    if (!out) {
      EMI_PUSH(1, EXEC_MSG_NOMEM);
      return 0;
    }
    memcpy(out, dstr_text(text), size_t(dstr_length(text)) + 1);
    *reply = out;
    *reply_len = dstr_length(text);
  }
  // Reached also when the call itself failed, while the refusals and unknown names above return
  // without touching the stamp.
  if (session().timestamp_is_set()) session().touch_timestamp(time(nullptr));
  return ok;
}
