// The service's server role with our router on loopback: it registers
// zep_ess with its port, answers on that port, and publishes a new port
// after the router restarts, host and host_addr unchanged.  The
// administrator and the users come from the PAM and NSS wrappers.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <map>
#include <string>

#include "crfc/crfc.h"
#include "crfc/kivrfc.h"
#include "crfc/kivrfc_posts.h"
#include "platform/prod.h"
#include "platform/prodadm.h"
#include "tests/support/wrapped_users.h"
#include "tests/zep_ess/ess_fixture.h"
#include "win32/w32_process.h"

namespace {

using namespace std::string_literals;

// The attributes the router holds for zep_ess; empty when not registered.
std::map<std::string, std::string> ess_attributes() {
  std::map<std::string, std::string> out;
  const kivrfc_proc wanted = {"zep_ess", nullptr, nullptr, nullptr};
  char** found = kivrfc_locate(&wanted);
  if (!found || !found[0]) return out;
  kivrfc_pair** attrs = kivrfc_attributes(found[0]);
  for (kivrfc_pair** p = attrs; p && *p; p++) out[(*p)->name] = (*p)->value;
  return out;
}

// The attributes once essport is published and differs from old.
std::map<std::string, std::string> wait_essport(const std::string& old, int seconds) {
  for (int i = 0; i < seconds * 10; i++) {
    auto a = ess_attributes();
    if (!a["essport"].empty() && a["essport"] != old) return a;
    usleep(100000);
  }
  return {};
}

// Whether a socket listens on 127.0.0.1 at the port (and on no other
// address of this host).
bool listens_on_loopback_only(int port) {
  std::ifstream f("/proc/net/tcp");
  char want[16];
  snprintf(want, sizeof want, ":%04X", port);
  bool loopback = false, other = false;
  for (std::string line; std::getline(f, line);) {
    std::istringstream in(line);
    std::string slot, local, remote, state;
    in >> slot >> local >> remote >> state;
    if (state != "0A" || local.size() < 5 || local.substr(local.size() - 5) != want) continue;
    (local.compare(0, 8, "0100007F") == 0 ? loopback : other) = true;
  }
  return loopback && !other;
}

// One client conversation: a logon and one ValidateDBDir:; the two answers.
std::pair<int, int> validate(int port, const std::string& user, const std::string& pw,
                             const std::string& dir) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(uint16_t(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::pair<int, int> out = {-100, -100};
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
    std::string req = "ZEP_ESS HEADER\0\1\0"s + user + '\0' + pw + '\0' + "ValidateDBDir:" + dir +
                      '\0' + '\0';
    if (send(fd, req.data(), req.size(), MSG_NOSIGNAL) == ssize_t(req.size())) {
      int* slot[] = {&out.first, &out.second};
      for (int* s : slot) {
        unsigned char b[4];
        size_t got = 0;
        while (got < 4) {
          pollfd p = {fd, POLLIN, 0};
          if (poll(&p, 1, 10000) <= 0) break;
          ssize_t n = recv(fd, b + got, 4 - got, 0);
          if (n <= 0) break;
          got += size_t(n);
        }
        if (got < 4) break;
        *s = int(b[0] | b[1] << 8 | b[2] << 16 | uint32_t(b[3]) << 24);
      }
    }
  }
  close(fd);
  return out;
}

class EssServer : public EssSandbox {
 protected:
  void SetUp() override {
    EssSandbox::SetUp();
    if (std::string why = wrapped_users_unavailable(); !why.empty()) GTEST_SKIP() << why;
    namespace fs = std::filesystem;
    wrapped_users_write(root_, false);
    // The server works as the administrator: what it reads and writes is
    // open to it.
    for (const char* d : {"", "home", "home/etc", "home/log", "db", "db/one"}) {
      fs::create_directories(host(d));
      chmod(host(d).c_str(), 0755);
    }
    write_file("events/zep_ess.evt", "");
    chmod(host("events/zep_ess.evt").c_str(), 0666);
    write_file("db/one/DBINFO",
               "VERSION="s + prod_GetVersion(PROD_VERSION_RELEASE) + "\r\nORHOST=dbhost\r\n");
    chmod(host("db/one/DBINFO").c_str(), 0644);
    set_dword("DebugLevel", 1);
  }

  // Starts "zep_ess -debug zep_ess" under the wrappers.
  void start_foreground() {
    wrapped_users_setenv(root_);
    ASSERT_EQ(w32_create_process(ZEP_ESS_PROG, {ZEP_ESS_PROG, "-debug", "zep_ess"}, -1, -1, -1,
                                 &service_pid_),
              1);
    unsetenv("LD_PRELOAD");
  }

  // Connects this test to the router now running.
  void join_router() {
    kivrfc_reset();
    kivrfc_install_posts();
    ASSERT_EQ(crfc_init(), 1);
    ASSERT_EQ(kivrfc_connect_register(nullptr), 1);
  }
};

TEST_F(EssServer, RegistersAndAnswersAndRepublishesAfterARouterRestart) {
  start_router();
  join_router();
  ASSERT_EQ(prodadm_SaveAdminUserInfo("", "zadmin", "adminpw"), 1);
  start_foreground();
  auto first = wait_essport("", 20);
  ASSERT_FALSE(first.empty()) << events("zep_ess");
  char name[261] = "";
  gethostname(name, sizeof name);
  EXPECT_EQ(first["ComputerName"], "ESSHOST");
  EXPECT_EQ(first["policy"], "one_per_machine");
  EXPECT_EQ(first["host"], name);
  EXPECT_EQ(first["host_addr"], "");
  // Our router is on loopback, so the server is too.
  EXPECT_TRUE(listens_on_loopback_only(std::stoi(first["essport"])));
  const std::string db = "T:\\db\\one", missing = "T:\\db\\none";
  EXPECT_EQ(validate(std::stoi(first["essport"]), "zadmin", "adminpw", db), std::make_pair(0, 0));
  EXPECT_EQ(validate(std::stoi(first["essport"]), "zadmin", "adminpw", missing),
            std::make_pair(0, 8));
  EXPECT_EQ(validate(std::stoi(first["essport"]), "zadmin", "wrong", db).first, 7);
  // The server's lines reach the service's debug log and its events the
  // service's message table.
  std::string ev = events("zep_ess");
  EXPECT_NE(ev.find("DebugMessage:\r\n   essport (" + first["essport"] + ")"), std::string::npos)
      << ev;
  EXPECT_NE(ev.find("Could not logon zadmin user."), std::string::npos) << ev;

  kill(routers_.back(), SIGKILL);
  waitpid(routers_.back(), nullptr, 0);
  routers_.pop_back();
  start_router();
  join_router();
  auto second = wait_essport(first["essport"], 30);
  ASSERT_FALSE(second.empty()) << events("zep_ess");
  EXPECT_EQ(second["host"], name);
  EXPECT_EQ(second["host_addr"], "");
  EXPECT_EQ(validate(std::stoi(second["essport"]), "zadmin", "adminpw", db), std::make_pair(0, 0));

  ASSERT_EQ(kill(service_pid_, SIGINT), 0);
  EXPECT_TRUE(wait_end(15));
}

}  // namespace
