// What the rexec and rcmd clients share: the test seam, the host lookup,
// the official-name buffer and the socket helpers.
#pragma once
#include <netinet/in.h>

#include <cstdint>
#include <string>
#include <vector>

#include "norvale/src/norvale_files.h"

// The hooks in force (defaults filled in).
const struct nrv_net_hooks& nrv_net_hooks_in_force();

// Looks a host up: 1 with the official name and its IPv4 addresses, or 0
// after reporting the failure on standard error.
int nrv_net_resolve(const char* host, std::string& official, std::vector<uint32_t>& addrs);

// Keeps the official name in the buffer that the callers' host argument is
// pointed at (valid until the next call).
const char* nrv_net_official(const std::string& name);

// A close-on-exec stream socket, or -1.
int nrv_net_stream();
// Connects to an IPv4 address (network order) and port: 0 or -1 with errno.
int nrv_net_connect(int s, uint32_t addr, int port);
// Sends a text with its terminating NUL: true when all of it went.
bool nrv_net_send_text(int s, const char* text);
// Reads one byte: 1, 0 at the end of the stream, -1 on failure.
int nrv_net_read_byte(int s, char* c);
// Closes a socket when it is open, leaving errno as it was.
void nrv_net_close(int s);
// Dotted form of an IPv4 address (network order).
std::string nrv_net_dotted(uint32_t addr);
