// A sandbox whose user has a home directory (T:\user) for NETRC and RHOSTS,
// a recorder of the network calls' back-off sleeps, and checks of what a
// fake server received and sent.
#pragma once
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "norvale/src/norvale_files.h"
#include "tests/support/fake_rexecd.h"
#include "tests/support/sandbox.h"

class NrvHome : public Sandbox {
 protected:
  void SetUp() override {
    Sandbox::SetUp();
    setenv("HOMEDRIVE", "T:", 1);
    setenv("HOMEPATH", "\\user", 1);
    ASSERT_EQ(mkdir(host("user").c_str(), 0700), 0);
  }
  void TearDown() override {
    nrv_net_set_hooks(nullptr);
    Sandbox::TearDown();
  }
  // Writes a file of the home directory with the given mode.
  void write_home(const std::string& name, const std::string& text, mode_t mode = 0600) {
    write_file("user/" + name, text);
    ASSERT_EQ(chmod(host("user/" + name).c_str(), mode), 0);
  }
};

// The sleeps the network calls asked for, and an optional action per sleep.
inline std::vector<unsigned> g_sleeps;
inline void (*g_on_sleep)(unsigned count) = nullptr;
inline void record_sleep(unsigned seconds) {
  g_sleeps.push_back(seconds);
  if (g_on_sleep) g_on_sleep((unsigned)g_sleeps.size());
}
inline void use_recorded_sleeps(int reply_timeout_ms = 0) {
  struct nrv_net_hooks h = {};
  h.sleep = record_sleep;
  h.reply_timeout_ms = reply_timeout_ms;
  nrv_net_set_hooks(&h);
}

// Everything a descriptor gives until its end.
inline std::string read_all(int fd) {
  std::string out;
  char buf[256];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) out.append(buf, (size_t)n);
  return out;
}

// What a command's socket gives; it must be close-on-exec and is closed.
inline std::string output_of(int s) {
  EXPECT_TRUE(fcntl(s, F_GETFD) & FD_CLOEXEC);
  std::string out = read_all(s);
  close(s);
  return out;
}

// The one request a server received, its fields checked.
inline FakeRexecRequest expect_request(FakeRexecd& server, const char* user, const char* secret,
                                       const char* command) {
  auto got = server.finish();
  EXPECT_EQ(got.size(), 1u);
  if (got.empty()) return {};
  EXPECT_TRUE(got[0].complete);
  EXPECT_EQ(got[0].user, user);
  EXPECT_EQ(got[0].secret, secret);
  EXPECT_EQ(got[0].command, command);
  return got[0];
}
