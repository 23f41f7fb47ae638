// The router client of the host service.
#include "zep_ess/src/ess_router.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <vector>

#include "crfc/crfc.h"
#include "crfc/kivrfc.h"
#include "crfc/kivrfc_posts.h"
#include "emi/emi.h"
#include "kiv/dval.h"
#include "norvale/src/norvale.h"
#include "platform/Env.h"
#include "platform/prod.h"
#include "platform/prodadm.h"
#include "win32/w32_error.h"
#include "win32/w32_identity.h"
#include "zep_ess/src/ess_log.h"

namespace {

// Wraps the router, remote-call, environment and administrator functions for use from several
// threads. Most wrappers take the router lock, make the call, and copy returned text into the
// caller's string before the lock is released. Initialisation keeps the computer name, which
// registration later sends with the host and address of the first registration. The state below is
// shared by these calls and guarded by the same lock.
std::string g_computer;
bool g_have_computer = false;
bool g_registered_once = false;
std::string g_host, g_host_addr;  // kept from the first registration

}  // namespace

// Recursive because locked functions call each other: the reachability test runs the router check,
// and registration runs the attribute listing. As a function-local static it is constructed on
// first use, whatever the order in which other files are initialised.
std::recursive_mutex& ess_router_lock() {
  static std::recursive_mutex lock;
  return lock;
}

int ess_rc_init() {
  std::lock_guard<std::recursive_mutex> g(ess_router_lock());
  if (!g_have_computer) {
    char name[ESS_COMPUTER_NAME_MAX + 2];
    uint32_t size = sizeof name;
    if (GetComputerName(name, &size)) {
      // On success size is the length without the terminator; a longer name is cut to 15
      // characters.
      g_computer.assign(name, size > ESS_COMPUTER_NAME_MAX ? ESS_COMPUTER_NAME_MAX : size);
      g_have_computer = true;
    } else {
      // Not fatal: registration then sends whatever name is kept, at first an empty one, and the
      // next initialisation tries again.
      ess_debug("failed ec = %d", int(GetLastError()));
    }
  }
  kivrfc_install_posts();
  if (!kivrfc_init(nullptr)) {
    ess_debug("kivrfc_init() failed");
    emi_flush(0);
    return 0;
  }
  return 1;
}

int ess_rc_check_router() {
  std::lock_guard<std::recursive_mutex> g(ess_router_lock());
  if (!kivrfc_init(nullptr)) {
    ess_debug("kivrfc_init failed");
    return 0;
  }
  int ok = kivrfc_check_router(-1);
  if (!ok) ess_debug("kivrfc_check_router failed");
  emi_flush(0);
  return ok;
}

int ess_rc_router_reachable() {
  std::lock_guard<std::recursive_mutex> g(ess_router_lock());
  // A new connection is tried only when none is open; either way the router check gives the final
  // answer.
  if (kivrfc_router_connected() || kivrfc_connect_register(nullptr)) return ess_rc_check_router();
  emi_flush(0);
  return 0;
}

int ess_rc_router_port() {
  std::lock_guard<std::recursive_mutex> g(ess_router_lock());
  const char* addr = kivrfc_router_addr();
  const char* colon = addr ? strchr(addr, ':') : nullptr;
  return colon ? atoi(colon + 1) : 0;
}

int ess_rc_register(int port, const char* host, const char* host_addr) {
  ESS_ASSERT(host && host_addr, "invalid parameter");
  std::lock_guard<std::recursive_mutex> g(ess_router_lock());
  // The values are kept before the router is asked, so even a failed first attempt fixes them; a
  // later call with another host still sends the first one, while the port is always the new one.
  if (!g_registered_once) {
    g_host = host;
    g_host_addr = host_addr;
    g_registered_once = true;
  }
  char port_text[16], pid_text[16];
  snprintf(port_text, sizeof port_text, "%d", port);
  snprintf(pid_text, sizeof pid_text, "%d", nrv_getpid());
  const char* name = prodadm_GetAdminUserName();
  // Copied because the next call frees the administrator information the name may belong to.
  const std::string admin = name ? name : "";
  prodadm_FreeAdminUserInfo();  // the password is not kept
  const kivrfc_pair extra[] = {{"ComputerName", g_computer.c_str()},
                               {"essport", port_text},
                               {"policy", "one_per_machine"},
                               {"host", g_host.c_str()},
                               {"host_addr", g_host_addr.c_str()},
                               {nullptr, nullptr}};
  const kivrfc_proc proc = {"zep_ess", !admin.empty() ? admin.c_str() : PRODADM_DEFAULT_USER, pid_text,
                            extra};
  int ok = 0;
  // Connecting and registering in one step is tried first; if that fails, the registration is
  // updated instead. Either one counts as success. The attribute texts are locals and kept
  // globals, so they outlive both calls.
  if (kivrfc_connect_register(&proc)) {
    ess_debug("Register with new attrs ==>");
    ok = 1;
  } else if (kivrfc_register(&proc)) {
    ess_debug("Updated with new attrs ==>");
    ok = 1;
  } else {
    ess_debug("Cannot reregister with new attrs.");
  }
  emi_flush(0);
  if (ok) ess_rc_attr_listing();
  return ok;
}

void ess_rc_attr_listing() {
  std::lock_guard<std::recursive_mutex> g(ess_router_lock());
  kivrfc_pair** attrs = kivrfc_attributes(kivrfc_self_addr());
  emi_flush(0);
  if (!attrs || !attrs[0]) {
    ess_debug("Without local registry entry !!");
    return;
  }
  for (kivrfc_pair** p = attrs; *p; p++) ess_debug("   %s (%s)", (*p)->name, (*p)->value);
}

bool ess_rc_host_addr(std::string& out, size_t size) {
  std::lock_guard<std::recursive_mutex> g(ess_router_lock());
  const char* ip = kivrfc_host_ipaddr();
  if (!ip || !*ip || strlen(ip) >= size) return false;
  out = ip;
  return true;
}

bool ess_rc_addr_on_host(const char* addr, const char* host_addr) {
  std::vector<std::string> fields;
  const char* p = addr;
  while (true) {
    const char* c = strchr(p, ':');
    fields.emplace_back(p, c ? size_t(c - p) : strlen(p));
    if (!c) break;
    p = c + 1;
  }
  for (size_t i = 0; i < fields.size(); i++) {
    if (i == 1) continue;  // the port
    if (strcasecmp(fields[i].c_str(), host_addr) == 0) return true;
  }
  return false;
}

bool ess_rc_locate(const char* name, const char* host_addr, std::string& out) {
  ESS_ASSERT(name && *name, "Invalid process name");
  ESS_ASSERT(host_addr && *host_addr, "Invalid local host address");
  std::lock_guard<std::recursive_mutex> g(ess_router_lock());
  out.clear();
  const kivrfc_proc proc = {name, nullptr, nullptr, nullptr};
  char** addrs = kivrfc_locate(&proc);
  emi_flush(0);
  if (!addrs) return false;
  if (!addrs[0]) ess_debug("Empty Set");
  // The first match in the router's order wins. Addresses on other hosts are passed over, and the
  // result stays true with out empty when none matches.
  for (char** a = addrs; *a; a++) {
    if (ess_rc_addr_on_host(*a, host_addr)) {
      out = *a;
      break;
    }
  }
  return true;
}

// The router lock is held for the whole remote call, so a slow callee holds up the other threads'
// router calls. A connection already open is reused.
int ess_rc_call(const char* addr, const char* module, const char* func) {
  ESS_ASSERT(addr && module && func, "invalid parameter");
  std::lock_guard<std::recursive_mutex> g(ess_router_lock());
  if (!crfc_connected(addr) && !crfc_connect(addr, nullptr, nullptr)) {
    ess_debug("crfc_connect failed");
    emi_flush(0);
    return 0;
  }
  int ok = crfc_call_by_name(addr, BT_VOID, module, func, BT_VOID, 0);
  if (!ok) ess_debug("crfc_call_by_name %s %s @ %s failed.", module, func, addr);
  emi_flush(0);
  return ok;
}

bool ess_rc_env_get(const char* name, std::string& out) {
  ESS_ASSERT(name, "invalid parameter");
  if (strlen(name) > ESS_ENV_TEXT_MAX) return false;
  std::lock_guard<std::recursive_mutex> g(ess_router_lock());
  const char* v = Env_Get(name);
  // An over-long value is refused rather than cut, and out keeps its old content; exactly 4085
  // characters still pass.
  if (v && strlen(v) > ESS_ENV_TEXT_MAX) return false;
  out = v ? v : "";
  return true;
}

bool ess_rc_env_set(const char* name, const char* value) {
  ESS_ASSERT(name && value, "invalid parameter");
  if (strlen(name) > ESS_ENV_TEXT_MAX || strlen(value) > ESS_ENV_TEXT_MAX) return false;
  std::lock_guard<std::recursive_mutex> g(ess_router_lock());
  return Env_Set(name, value) == 1;
}

void ess_rc_release(std::string& out) {
  std::lock_guard<std::recursive_mutex> g(ess_router_lock());
  const char* v = prod_GetVersion(PROD_VERSION_RELEASE);
  out = v ? v : "";
}

bool ess_rc_admin_info(char* buf) {
  std::lock_guard<std::recursive_mutex> g(ess_router_lock());
  // Zero means success here, unlike the kivrfc calls, where nonzero does. buf must have room for
  // ESS_ADMIN_INFO_SIZE bytes and receives the password too, so the caller should wipe it after
  // use.
  return prodadm_GetAdminUserInfo(buf, ESS_ADMIN_INFO_SIZE) == 0;
}

const char* ess_rc_admin_user(const char* info) {
  const char* out = nullptr;
  return prodadm_InfoUser(info, &out);
}

void ess_rc_admin_forget() {
  std::lock_guard<std::recursive_mutex> g(ess_router_lock());
  prodadm_FreeAdminUserInfo();
}

const char* ess_rc_admin_domain(const char* info) {
  const char* out = nullptr;
  return prodadm_InfoDomain(info, &out);
}

// Takes no lock itself; the caller holds the router lock around it, as the remote-execution host
// does.
bool ess_rc_user_domains(std::string& out) {
  char buf[ESS_ADMIN_INFO_SIZE];
  size_t size = sizeof buf;
  if (prodadm_GetUserDomains(buf, &size) != 0) return false;
  out.assign(buf, strnlen(buf, sizeof buf));
  return true;
}

void ess_rc_end() {}

// With both flags cleared, the next initialisation reads the computer name again and the next
// registration sets the host and address anew.
void ess_rc_reset() {
  std::lock_guard<std::recursive_mutex> g(ess_router_lock());
  g_have_computer = false;
  g_registered_once = false;
  g_host.clear();
  g_host_addr.clear();
}
