// The router client: where the router is.  The router's address is the
// text of the file "_router.adr" in the etc directory under ZEP_HOME: its
// first 256 bytes up to the first blank, tab or line end.
#pragma once
#include <vector>

constexpr int KIVRFC_ROUTER_ADDR_MAX = 256;

// Reads the address file (again); the address is empty when it cannot be
// read, after "Unknown ZEP_HOME environment variable.\n" or "Cannot open
// router address file: %s\n" on standard output.
void kivrfc_read_router_addr(void);
// The router address, read on first use; NULL when it cannot be read.
const char* kivrfc_router_addr(void);
// Forgets the address read and the registration (for tests).
void kivrfc_reset(void);

// --- Registering and looking up processes -------------------------------------
// Every operation calls a function of the router's module "router" and waits
// for its answer without a time limit.  Each does nothing (0 or null) when
// the router address is unknown; the layer's messages stay on the error
// stack for the caller to flush.

struct kivrfc_pair {
  const char* name;
  const char* value;
};

// A process as it registers or is searched for: name, user and process id
// text (each may be null) and further pairs ended by a null name (or a null
// list).
struct kivrfc_proc {
  const char* process;
  const char* user;
  const char* pid;
  const kivrfc_pair* extra;
};

// Once per process: initialises the call layer, reads the router address
// and, when the record names a process, connects and registers it (1 when
// the router answered true).  1 with nothing registered without a record or
// a process name.  "Cannot initialize crfc lib !!\n" on standard output and
// 0 when the layer cannot be initialised.
int kivrfc_init(const kivrfc_proc* proc);
// Re-reads the address and connects; with a record also registers.  There
// must be no open connection to the router.
int kivrfc_connect_register(const kivrfc_proc* proc);
int kivrfc_register(const kivrfc_proc* proc);
int kivrfc_router_connected(void);
int kivrfc_router_disconnect(void);
// The addresses the router finds for the record's attributes (null-ended,
// valid until the next typed call), or null.
char** kivrfc_locate(const kivrfc_proc* proc);
// The attributes of the process at the address: a null-ended list of pairs,
// valid until the next kivrfc_attributes; null on failure.
kivrfc_pair** kivrfc_attributes(const char* address);
// Every entry matching the record: a null-ended list of pair lists, valid
// until the next kivrfc_query_all; null on failure.
kivrfc_pair*** kivrfc_query_all(const kivrfc_proc* proc);
int add_new_attrs_new(const kivrfc_proc* proc);
// names: null-ended.
int delete_attrs(const char* const* names);
// Runs event-loop passes while the router connection stays open: one pass
// with -1, no limit with 0, else for that many seconds.  Nonzero when the
// connection is still open.
int kivrfc_check_router(int seconds);
// The router's verdict on a trusted-client token; 0 without asking for one
// that does not begin with "TrustedClient:".
int kivrfc_verify_trusted_client_token(const char* text, const char* user, const char* token);
const char* kivrfc_self_addr(void);
// This host's first IP address as text ("" on failure).
const char* kivrfc_host_ipaddr(void);
// The attribute list of a record: the further pairs, then process, user
// and pid where given, names and values alternating.
std::vector<const char*> kivrfc_attr_list(const kivrfc_proc* proc);
