// The default host: the platform library's administrator information and
// release, the router client, the single sign-on check and the registry.
#include "rexec_host.h"

#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <vector>

#include "crfc/kivrfc.h"
#include "crfc/sso_check.h"
#include "platform/Registry.h"
#include "platform/prod.h"
#include "platform/prodadm.h"
#include "win32/w32_identity.h"

namespace {

// Router, environment and release calls of the service go through one lock.
std::mutex g_router;

constexpr int kInfoSize = 261;

}  // namespace

void RexecHost::debug(const std::string& line) { fprintf(stderr, "%s\n", line.c_str()); }

void RexecHost::event(uint32_t id, const std::string& insert) {
  fprintf(stderr, "event 0x%08x %s\n", id, insert.c_str());
}

int RexecHost::debug_level() { return 0; }

bool RexecHost::admin_info(std::string& domain, std::string& user, std::string& password,
                           std::string& user_domains) {
  char info[kInfoSize];
  {
    std::lock_guard<std::mutex> lock(g_router);
    if (prodadm_GetAdminUserInfo(info, sizeof info) != 0) return false;
  }
  const char *d = nullptr, *u = nullptr, *p = nullptr;
  prodadm_InfoDomain(info, &d);
  prodadm_InfoUser(info, &u);
  prodadm_InfoPassword(info, &p);
  domain = d ? d : "";
  user = u ? u : "";
  password = p ? p : "";
  explicit_bzero(info, sizeof info);
  char domains[kInfoSize] = "";
  size_t size = sizeof domains;
  user_domains = prodadm_GetUserDomains(domains, &size) == 0 ? domains : "";
  return !user.empty();
}

void RexecHost::admin_info_free() {
  std::lock_guard<std::mutex> lock(g_router);
  prodadm_FreeAdminUserInfo();
}

bool RexecHost::register_port(int port, const char* host_name) {
  static std::string host, computer;  // kept from the first registration
  if (host.empty()) host = host_name ? host_name : "";
  if (computer.empty()) {
    char name[64];
    uint32_t size = sizeof name;
    if (GetComputerName(name, &size)) computer = name;
  }
  std::string port_text = std::to_string(port);
  const char* admin = prodadm_GetAdminUserName();
  std::string pid = std::to_string(getpid());
  kivrfc_pair extra[] = {{"ComputerName", computer.c_str()}, {"essport", port_text.c_str()},
                         {"policy", "one_per_machine"},      {"host", host.c_str()},
                         {"host_addr", ""},                  {nullptr, nullptr}};
  kivrfc_proc proc = {"zep_ess", admin && *admin ? admin : PRODADM_DEFAULT_USER, pid.c_str(),
                      extra};
  std::lock_guard<std::mutex> lock(g_router);
  return kivrfc_connect_register(&proc) || kivrfc_register(&proc);
}

bool RexecHost::router_alive() {
  std::lock_guard<std::mutex> lock(g_router);
  return kivrfc_init(nullptr) && kivrfc_check_router(-1);
}

bool RexecHost::verify_trusted(const char* user, const char* token) {
  std::lock_guard<std::mutex> lock(g_router);
  return kivrfc_verify_trusted_client_token("", user, token) != 0;
}

bool RexecHost::java_check(const char* token) { return sso_run_check(token) != 0; }

std::string RexecHost::release() {
  std::lock_guard<std::mutex> lock(g_router);
  const char* r = prod_GetVersion(PROD_VERSION_RELEASE);
  return r ? r : "";
}

std::string RexecHost::product_value(const char* name) {
  std::string key = PROD_REGISTRY_KEY "\\" + release();
  char buf[8001];
  if (!Registry_Read(nullptr, HKEY_LOCAL_MACHINE, key.c_str(), name, buf, sizeof buf)) return "";
  return buf;
}

int64_t RexecHost::now_seconds() { return int64_t(time(nullptr)); }

RexecHost& rexec_default_host() {
  static RexecHost host;
  return host;
}

void rexec_debugf(RexecHost& host, const char* format, ...) {
  char line[4096];
  va_list ap;
  va_start(ap, format);
  int n = vsnprintf(line, sizeof line, format, ap);
  va_end(ap);
  if (n >= 0) host.debug(line);
}
