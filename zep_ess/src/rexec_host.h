// What the remote-execution server asks of the rest of the service: the
// debug log and the event log, the router (posts, registration, token
// verdicts), the release text, the product key's values and the clocks.
// The service's host (EssRexecHost) serves a real installation; tests give
// their own.
#pragma once
#include <cstdint>
#include <string>

class RexecHost {
 public:
  virtual ~RexecHost() = default;
  // One debug line, already formatted.  Outside text is inserted as an
  // argument by rexec_debugf, never used as the format.
  virtual void debug(const std::string& line) = 0;
  // An event of the message table with its insert.
  virtual void event(uint32_t id, const std::string& insert) = 0;
  virtual int debug_level() = 0;
  // The administrator's account and the user-domain list from the router's
  // posts; false when they cannot be had.
  virtual bool admin_info(std::string& domain, std::string& user, std::string& password,
                          std::string& user_domains) = 0;
  virtual void admin_info_free() = 0;
  // Registers the host service with the router for the port.
  virtual bool register_port(int port, const char* host_name) = 0;
  // One pass over the router connection: false when it was lost.
  virtual bool router_alive() = 0;
  // The router's verdict on a trusted-client token.
  virtual bool verify_trusted(const char* user, const char* token) = 0;
  // The Java helper's check of a token.
  virtual bool java_check(const char* token);
  // The installation's release text ("" when unknown).
  virtual std::string release() = 0;
  // A string value of the product key ("" when unset): EssCommand, CmdCommand.
  virtual std::string product_value(const char* name) = 0;
  // Seconds since 1970 (UTC).
  virtual int64_t now_seconds();
  // Listen on loopback alone (tests), not on every address.
  virtual bool loopback_only() { return false; }
};

// The host used when the server is made without one: the service's.
RexecHost& rexec_default_host();

// A debug line from a literal format.
void rexec_debugf(RexecHost& host, const char* format, ...) __attribute__((format(printf, 2, 3)));
