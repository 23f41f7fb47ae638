// The host service's router client: the remote-call layer's router
// functions and the platform's environment, release and administrator
// information, each behind one lock (the router lock), since the service
// calls them from more than one thread.
#pragma once
#include <cstddef>
#include <mutex>
#include <string>

constexpr size_t ESS_ENV_TEXT_MAX = 4085;   // characters of a name or value
constexpr size_t ESS_ADMIN_INFO_SIZE = 261;  // bytes of the administrator info
constexpr size_t ESS_COMPUTER_NAME_MAX = 15;

// The router lock: every router, remote-call, environment and release call
// of the service is made while holding it.
std::recursive_mutex& ess_router_lock();

// Keeps the computer name (once) and initialises the remote-call layer's
// router client; 1 or 0 ("kivrfc_init() failed").
int ess_rc_init();
// One pass of the event loop; nonzero while the router connection is open.
int ess_rc_check_router();
// Whether the router can be reached: the connection is open, or opens now
// (the address file read again).
int ess_rc_router_reachable();
// The decimal number after the first ":" of the router's address; 0 when
// there is none.
int ess_rc_router_port();
// Registers the process "zep_ess" with the port; host and host_addr are
// kept from the first registration.  1, or 0 after "Cannot reregister with
// new attrs.".
int ess_rc_register(int port, const char* host, const char* host_addr);
// Debug lines "   %s (%s)" of the attributes the router holds for us.
void ess_rc_attr_listing();
// This host's IP address text; false when empty or over size.
bool ess_rc_host_addr(std::string& out, size_t size);
// The first address of the named process on this host (see
// ess_rc_addr_on_host); "" when none.  false only when the router cannot
// be asked.
bool ess_rc_locate(const char* name, const char* host_addr, std::string& out);
// Whether a router address lies on the host of an IP address: its first
// field, or one of its address fields after the port, is that address
// exactly (so 10.0.0.1 never matches 10.0.0.12).
bool ess_rc_addr_on_host(const char* addr, const char* host_addr);
// Calls module:function at the address with no arguments and no result.
int ess_rc_call(const char* addr, const char* module, const char* func);
// Env_Get: an unset variable gives "" and true; false for a name or value
// over 4085 characters.
bool ess_rc_env_get(const char* name, std::string& out);
bool ess_rc_env_set(const char* name, const char* value);
// The installation's release text ("" when absent).
void ess_rc_release(std::string& out);
// The administrator information (packed domain, user, password) into a
// 261-byte buffer; true when it was had.  The readers take no lock.
bool ess_rc_admin_info(char* buf);
const char* ess_rc_admin_user(const char* info);
// Drops the process's cached copy of the administrator information.
void ess_rc_admin_forget();
const char* ess_rc_admin_domain(const char* info);
bool ess_rc_user_domains(std::string& out);
void ess_rc_end();
// Forgets the kept computer name and first registration (for tests).
void ess_rc_reset();
