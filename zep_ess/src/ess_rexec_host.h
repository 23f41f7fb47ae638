// The service's host for the remote-execution server: its debug and event
// logs, the registry's product values and the router client, so that the
// server's router calls share the router lock with the rest of the service
// and its registrations keep host and host_addr from the first one.
#pragma once
#include "zep_ess/src/rexec_host.h"

class EssRexecHost : public RexecHost {
 public:
  void debug(const std::string& line) override;
  void event(uint32_t id, const std::string& insert) override;
  int debug_level() override;
  bool admin_info(std::string& domain, std::string& user, std::string& password,
                  std::string& user_domains) override;
  void admin_info_free() override;
  bool register_port(int port, const char* host_name) override;
  bool router_alive() override;
  bool verify_trusted(const char* user, const char* token) override;
  std::string release() override;
  std::string product_value(const char* name) override;
  // A router on this host's loopback serves no other host, so neither
  // does the server.
  bool loopback_only() override;
};
