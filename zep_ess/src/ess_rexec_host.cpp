// The remote-execution server's host inside the service.
#include "zep_ess/src/ess_rexec_host.h"

#include <cstring>
#include <mutex>

#include "crfc/kivrfc.h"
#include "platform/prodadm.h"
#include "zep_ess/src/ess_log.h"
#include "zep_ess/src/ess_reg.h"
#include "zep_ess/src/ess_router.h"

// Adapts the remote-execution server's host interface to the service's logs, registry values and
// router client. Direct kivrfc calls and the user-domain query are wrapped in the router lock
// here, since they do not go through a function of the router client that takes it. The class adds
// no fields of its own, so one object serves as well as another.
void EssRexecHost::debug(const std::string& line) { ess_debug_text(line.c_str()); }

void EssRexecHost::event(uint32_t id, const std::string& insert) {
  if (insert.empty())
    ess_event(id, {});
  else
    ess_event(id, {insert.c_str()});
}

int EssRexecHost::debug_level() { return ess_debug_level(); }

// Without administrator information the outputs stay untouched; with an empty user the result is
// also false, but the outputs have been filled.
bool EssRexecHost::admin_info(std::string& domain, std::string& user, std::string& password,
                              std::string& user_domains) {
  char info[ESS_ADMIN_INFO_SIZE];
  if (!ess_rc_admin_info(info)) return false;
  const char* d = ess_rc_admin_domain(info);
  const char* u = ess_rc_admin_user(info);
  const char* p = nullptr;
  prodadm_InfoPassword(info, &p);
  domain = d ? d : "";
  user = u ? u : "";
  password = p ? p : "";
  // Wipes the packed password, so the strings must be copied out before this; the caller's
  // password string remains.
  explicit_bzero(info, sizeof info);
  {
    std::lock_guard<std::recursive_mutex> g(ess_router_lock());
    if (!ess_rc_user_domains(user_domains)) user_domains.clear();
  }
  return !user.empty();
}

void EssRexecHost::admin_info_free() { ess_rc_admin_forget(); }

bool EssRexecHost::register_port(int port, const char* host_name) {
  // host_addr is sent as the empty text.
  return ess_rc_register(port, host_name ? host_name : "", "") == 1;
}

bool EssRexecHost::router_alive() { return ess_rc_check_router() != 0; }

bool EssRexecHost::verify_trusted(const char* user, const char* token) {
  std::lock_guard<std::recursive_mutex> g(ess_router_lock());
  return kivrfc_verify_trusted_client_token("", user, token) != 0;
}

std::string EssRexecHost::release() {
  std::string out;
  ess_rc_release(out);
  return out;
}

std::string EssRexecHost::product_value(const char* name) {
  std::string out;
  if (!ess_reg_string(name, ESS_COMMAND_MAX, out)) out.clear();
  return out;
}

bool EssRexecHost::loopback_only() {
  std::lock_guard<std::recursive_mutex> g(ess_router_lock());
  const char* addr = kivrfc_router_addr();
  if (!addr) return false;
  // The router address's first field is its host.
  std::string host(addr, strcspn(addr, ":"));
  return host == "localhost" || host.compare(0, 4, "127.") == 0;
}

RexecHost& rexec_default_host() {
  static EssRexecHost host;
  return host;
}
