// The router client: where the router is.  The router's address is the
// text of the file "_router.adr" in the etc directory under ZEP_HOME: its
// first 256 bytes up to the first blank, tab or line end.
#pragma once

constexpr int KIVRFC_ROUTER_ADDR_MAX = 256;

// Reads the address file (again); the address is empty when it cannot be
// read, after "Unknown ZEP_HOME environment variable.\n" or "Cannot open
// router address file: %s\n" on standard output.
void kivrfc_read_router_addr(void);
// The router address, read on first use; NULL when it cannot be read.
const char* kivrfc_router_addr(void);
// Forgets the address read (for tests).
void kivrfc_reset(void);
