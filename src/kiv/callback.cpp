// Signal and child-process callbacks (see callback.h).
#include "kiv/callback.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "emi/emi.h"
#include "kiv/interp.h"
#include "kiv/rfcreq.h"
#include "kiv/xcon.h"
#include "platform/platform_errno.h"
#include "util/mtx.h"

namespace {

constexpr int KIND_CHILD = 0;
constexpr int KIND_SIGNAL = 1;
constexpr int WAIT_SLICE_MS = 10;

struct cb_record {
  int kind;
  int key;          // signal number or process id
  char* module;     // copies in the callback pool
  char* func;
  int pending;
  int data;         // the child's exit status
  int32_t priv;     // active privilege at registration
  cb_record* next;  // newest first
};

struct exited_child {
  int pid;  // -1: a free entry
  int status;
};

mtxid g_pool = MTXID_BAD;
cb_record* g_list = nullptr;
exited_child g_exited[CALLBACK_MAX_EXITED];
int g_nexited = 0;
int g_awaited = 0;  // the child a wait is blocked on, 0 when none
bool g_awaited_done = false;
int g_awaited_status = 0;
int g_rfc_poll = 0;

// Holds signal 23 for the scope and puts the former mask back, so that
// nested holds (and holds inside the handler) leave it as it was.
struct sigchld_hold {
  nrv_sigset_t old = nrv_sigblock(nrv_sigset_t(1) << (NRV_SIGCHLD - 1));
  ~sigchld_hold() { nrv_sigsetmask(old); }
};

cb_record* find(int kind, int key) {
  for (cb_record* r = g_list; r; r = r->next)
    if (r->kind == kind && r->key == key) return r;
  return nullptr;
}

char* copy_text(const char* text) {
  return static_cast<char*>(mtx_copy(g_pool, text, strlen(text) + 1));
}

void free_record(cb_record* r) {
  mtx_free(g_pool, r->module);
  mtx_free(g_pool, r->func);
  mtx_free(g_pool, r);
}

int nomem() {
  EMI_PUSH(2, CALLBACK_MSG_NOMEM);
  return 0;
}

// Adds or updates the record (kind, key); the record, or null after 15300.
cb_record* callback_register(int kind, int key, const char* module, const char* func) {
  if (g_pool == MTXID_BAD && (g_pool = mtx_open()) == MTXID_BAD) return nomem(), nullptr;
  if (cb_record* r = find(kind, key)) {
    if (strcmp(r->module, module) != 0 || strcmp(r->func, func) != 0) {
      char* m = copy_text(module);
      char* f = copy_text(func);
      if (!m || !f) return nomem(), nullptr;
      mtx_free(g_pool, r->module);
      mtx_free(g_pool, r->func);
      r->module = m;
      r->func = f;
    }
    return r;
  }
  auto* r = static_cast<cb_record*>(mtx_alloc(g_pool, sizeof(cb_record)));
  char* m = r ? copy_text(module) : nullptr;
  char* f = m ? copy_text(func) : nullptr;
  if (!f) return nomem(), nullptr;
  *r = cb_record{kind, key, m, f, 0, 0, rfcreq_active_privilege(), g_list};
  g_list = r;
  return r;
}

void remove_records(int kind, int key) {
  for (cb_record** p = &g_list; *p;) {
    cb_record* r = *p;
    if (r->kind == kind && r->key == key) {
      *p = r->next;
      free_record(r);
    } else {
      p = &r->next;
    }
  }
}

// Takes the entry of pid off the exited-children stack: true with its status.
bool take_exited(int pid, int* status) {
  for (int i = 0; i < g_nexited; i++) {
    if (g_exited[i].pid == pid) {
      *status = g_exited[i].status;
      g_exited[i].pid = -1;
      return true;
    }
  }
  return false;
}

void push_exited(int pid, int status) {
  if (g_nexited == CALLBACK_MAX_EXITED) {
    fputs("Warning: SIGCHLD stack full, clearing.\n", stderr);
    g_nexited = 0;
  }
  g_exited[g_nexited++] = exited_child{pid, status};
}

// Emulated handler of a registered signal.
void on_signal(int sig) {
  if (cb_record* r = find(KIND_SIGNAL, sig)) r->pending++;
}

// Emulated handler of signal 23: collects every ended child.
void on_sigchld(int) {
  for (;;) {
    int status = 0;
    int pid = nrv_waitpid(-1, &status, NRV_WNOHANG);
    if (pid == 0) break;
    if (pid < 0) {
      if (platform_errno == EINTR) continue;
      break;
    }
    if (pid == g_awaited) {
      g_awaited_status = status;
      g_awaited_done = true;
    } else if (cb_record* r = find(KIND_CHILD, pid)) {
      r->pending++;
      r->data = status;
    } else {
      push_exited(pid, status);
    }
  }
}

// A callback due to run, copied out of its record so that the list may
// change while it runs.
struct due_call {
  int kind;
  int key;
  std::string module;
  std::string func;
  int count;
  int data;
  int32_t priv;
};

std::vector<due_call> take_due() {
  sigchld_hold hold;
  std::vector<due_call> due;
  for (cb_record** p = &g_list; *p;) {
    cb_record* r = *p;
    if (r->pending > 0) {
      due.push_back(due_call{r->kind, r->key, r->module, r->func, r->pending, r->data, r->priv});
      r->pending = 0;
      if (r->kind == KIND_CHILD) {
        *p = r->next;
        free_record(r);
        continue;
      }
    }
    p = &r->next;
  }
  return due;
}

void run_one(const due_call& d) {
  dval a{}, b{};
  dval_set(&a, BT_INTEGER, INIT, MTXID_BAD, int32_t(d.key));
  dval_set(&b, BT_INTEGER, INIT, MTXID_BAD, int32_t(d.kind == KIND_SIGNAL ? d.key : d.data));
  int32_t saved = rfcreq_active_privilege();
  rfcreq_set_active_privilege(d.priv);
  interp_rfc_call_by_name(rfcreq_get_session()->own_address(), d.module.c_str(), d.func.c_str(),
                          &a, &b);
  rfcreq_set_active_privilege(saved);
}

}  // namespace

int callback_set_signal(int sig, const char* module, const char* func) {
  if (sig == NRV_SIGCHLD) {
    EMI_PUSH(2, EXEC_MSG_TEXT, "signal 23 takes no callback: use the process notification");
    return 0;
  }
  {
    sigchld_hold hold;
    if (module && *module) {
      if (!callback_register(KIND_SIGNAL, sig, module, func ? func : "")) return 0;
    } else {
      remove_records(KIND_SIGNAL, sig);
    }
  }
  nrv_signal(sig, on_signal);
  return 1;
}

int callback_set_child(int pid, const char* module, const char* func) {
  {
    sigchld_hold hold;
    if (module && *module) {
      cb_record* r = callback_register(KIND_CHILD, pid, module, func ? func : "");
      if (!r) return 0;
      int status = 0;
      if (take_exited(pid, &status)) {
        r->pending++;
        r->data = status;
      }
    } else {
      remove_records(KIND_CHILD, pid);
    }
  }
  callback_catch_sigchld();
  return 1;
}

nrv_sighandler_t callback_catch_sigchld() { return nrv_signal(NRV_SIGCHLD, on_sigchld); }

int callback_wait_child(int pid) {
  int status = 0;
  {
    sigchld_hold hold;
    if (take_exited(pid, &status)) return status;
    g_awaited = pid;
    g_awaited_done = false;
  }
  // The handler (when installed) records the awaited child; otherwise it is
  // collected here.  A pid that the POSIX layer does not know ends the wait.
  for (;;) {
    if (g_awaited_done) {
      status = g_awaited_status;
      break;
    }
    int got = 0;
    int r = nrv_waitpid(pid, &got, NRV_WNOHANG);
    if (r == pid) {
      status = got;
      break;
    }
    if (g_awaited_done) continue;
    if (r < 0 && platform_errno != EINTR) {
      status = -1;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(WAIT_SLICE_MS));
    nrv_DeliverSignals();
    const rfcreq_session* s = rfcreq_get_session();
    if (g_rfc_poll && s->event_loop_pass) s->event_loop_pass();
  }
  g_awaited = 0;
  g_awaited_done = false;
  return status;
}

void callback_set_rfc_poll(int flag) { g_rfc_poll = flag; }
int callback_get_rfc_poll() { return g_rfc_poll; }

void callback_clear_children() {
  sigchld_hold hold;
  g_nexited = 0;
}

void callback_forget_child(int pid) {
  sigchld_hold hold;
  for (int i = 0; i < g_nexited; i++)
    if (g_exited[i].pid == pid) g_exited[i].pid = -1;
}

int callback_run_queued() {
  nrv_DeliverSignals();
  for (const due_call& d : take_due())
    for (int i = 0; i < d.count; i++) run_one(d);
  return 1;
}
