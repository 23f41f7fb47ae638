// The service as the remote-execution tests see it: debug lines and events
// appended to the file ESS_LOG, the administrator's account from ESS_ADMIN
// ("domain user password"), the user domains from ESS_DOMAINS, the release
// from ESS_RELEASE, product values from ESS_VALUE_<name>, registrations
// printed as "port N" lines, a router that counts as lost once for each
// time the file ESS_ROUTER_DOWN is made, and trusted-client tokens checked
// against the installation's secret.
#pragma once
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>

#include "javahelper/jh_token.h"
#include "rexec_host.h"
#include "win32/w32_drive.h"

class RexecTestHost : public RexecHost {
 public:
  void debug(const std::string& line) override { append("debug " + line); }
  void event(uint32_t id, const std::string& insert) override {
    char head[32];
    snprintf(head, sizeof head, "event 0x%08x ", id);
    append(head + insert);
  }
  int debug_level() override { return env("ESS_DEBUG_LEVEL").empty() ? 0 : 1; }
  bool admin_info(std::string& domain, std::string& user, std::string& password,
                  std::string& user_domains) override {
    std::istringstream in(env("ESS_ADMIN"));
    if (!(in >> domain >> user >> password)) return false;
    if (domain == "-") domain.clear();
    user_domains = env("ESS_DOMAINS");
    return true;
  }
  void admin_info_free() override {}
  bool register_port(int port, const char*) override {
    printf("port %d\n", port);
    fflush(stdout);
    last_port = port;
    return true;
  }
  bool router_alive() override {
    std::string down = env("ESS_ROUTER_DOWN");
    return down.empty() || unlink(down.c_str()) != 0;
  }
  // The router stand-in vouches for tokens only with ESS_ROUTER_TRUSTS set.
  bool verify_trusted(const char* user, const char* token) override {
    if (env("ESS_ROUTER_TRUSTS").empty()) return false;
    std::string secret, why, named, home;
    if (!w32_host_path(env("ZEP_HOME").c_str(), home) ||
        !jh_token_read_secret(jh_token_secret_path(home), secret, why))
      return false;
    return jh_token_check(secret, token, now_seconds() * 1000, 300000, &named) ==
               JhToken::valid &&
           named == user;
  }
  std::string release() override { return env("ESS_RELEASE"); }
  std::string product_value(const char* name) override {
    return env((std::string("ESS_VALUE_") + name).c_str());
  }
  bool loopback_only() override { return true; }

  std::atomic<int> last_port{0};

 private:
  static std::string env(const char* name) {
    const char* v = getenv(name);
    return v ? v : "";
  }
  void append(const std::string& line) {
    std::string path = env("ESS_LOG");
    if (path.empty()) return;
    FILE* f = fopen(path.c_str(), "ae");
    if (!f) return;
    fprintf(f, "%s\n", line.c_str());
    fclose(f);
  }
};
