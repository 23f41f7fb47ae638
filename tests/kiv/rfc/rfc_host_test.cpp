// Host information through the resolver seam, the ignore list, dotted
// addresses, the proxy setting and the SOCKS exchanges against the fake
// proxy.
#include <arpa/inet.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "emi/emi.h"
#include "tests/kiv/rfc/rfc_fixture.h"
#include "tests/support/fake_socks.h"
#include "tests/support/loopback.h"

namespace {

// Tests how the layer learns its own name and addresses, and how do_connect reaches a target
// directly or through a SOCKS proxy. In the host tests kResolver replaces the system's name lookup
// and answers from fixed text and g_ips, which a test fills before it calls rfc_get_host_info. The
// proxy tests write home/etc/fw.cfg, have rfc_init_firewall take it in, and compare the bytes
// recorded by a fake proxy as hex. g_ips keeps its contents from one test to the next, so tests
// that depend on it set it themselves.
std::vector<std::string> g_ips;
int fake_name(std::string* out) {
  *out = "multi";
  return 1;
}
int fake_resolve(const char* name, std::vector<std::string>* ips, std::string* canon) {
  // Any name but multi fails with -2, which the tests see as message 6517.
  if (strcmp(name, "multi") != 0) return -2;
  *ips = g_ips;
  *canon = "multi.example";
  return 0;
}
// Ignores the address it is asked about, so a host name of "loop" shows that the name came from a
// reverse lookup.
int fake_reverse(const char*, std::string* name) {
  *name = "loop";
  return 0;
}
const rfc_resolver kResolver = {fake_name, fake_resolve, fake_reverse};

class RfcHost : public RfcTest {
 protected:
  void SetUp() override {
    RfcTest::SetUp();
    // RfcTest::SetUp has just set this to the loopback address, which would become the only own
    // address and keep g_ips out of play.
    unsetenv("ZEP_IP_ALT");
    unsetenv("ZEP_IP_IGNORE");
    rfc_set_resolver(&kResolver);
  }
};

}  // namespace

TEST(RfcAddress, DottedAddressClassification) {
  struct Case {
    const char* text;
    int dotted;
  } cases[] = {{"10.1.2.3", 1}, {"10.1.2.", 1}, {"10..2.3", 0}, {"10.1.2", 0},
               {"a.b.c.d", 0},  {"", 0},        {"1.2.3.4.5", 0}};
  for (const Case& c : cases) EXPECT_EQ(rfc_is_ipaddr(c.text), c.dotted) << c.text;
  uint32_t a;
  // Conversion is stricter than the classification above: "10.1.2." counts as dotted there but
  // does not convert. Values over 255 and a four-digit part are refused too.
  EXPECT_EQ(rfc_ip_to_addr("10.1.2.3", &a), 1);
  EXPECT_EQ(rfc_ip_to_addr("10.1.2.256", &a), 0);
  EXPECT_EQ(rfc_ip_to_addr("10.1.2.", &a), 0);
  EXPECT_EQ(rfc_ip_to_addr("0010.1.2.3", &a), 0);
}

TEST_F(RfcHost, MultiHomedHostKeepsOrderAndDropsDuplicates) {
  g_ips = {"10.0.0.1", "10.0.0.2", "10.0.0.1", "10.0.0.3"};
  ASSERT_EQ(rfc_get_host_info(), 1);
  EXPECT_STREQ(Rfc_host_name(), "multi");
  EXPECT_EQ(rfc_own_ips(), (std::vector<std::string>{"10.0.0.1", "10.0.0.2", "10.0.0.3"}));
  EXPECT_STREQ(Rfc_host_addr(), "10.0.0.1");
  EXPECT_STREQ(Rfc_host_unalias("multi"), "multi.example");
  EXPECT_STREQ(Rfc_hostaddr_from_name("multi"), "10.0.0.1");
  // An unknown name gives an empty string, not null, and leaves a message.
  EXPECT_STREQ(Rfc_hostaddr_from_name("nowhere"), "");
  EXPECT_EQ(emi_pop(0), 6517);
}

TEST_F(RfcHost, FortyFirstAddressIsRefusedWhileHostInformationSucceeds) {
  g_ips.clear();
  // All 41 addresses differ, so it is the limit of 40 that drops the last one and not the
  // duplicate rule.
  for (int i = 1; i <= 41; i++) g_ips.push_back("10.0.0." + std::to_string(i));
  ASSERT_EQ(rfc_get_host_info(), 1);
  EXPECT_EQ(rfc_own_ips().size(), 40u);
  EXPECT_EQ(emi_pop(0), 6523);
}

TEST_F(RfcHost, IgnoredAddressesNeverBecomeOwn) {
  g_ips = {"10.0.0.1", "10.0.0.2", "10.0.0.5"};
  // The file's line end does not stop its last address from matching.
  write_file("home/etc/zep_ip_ignore", "10.0.0.2: 10.0.0.5\n");
  ASSERT_EQ(rfc_get_host_info(), 1);
  EXPECT_EQ(rfc_own_ips(), (std::vector<std::string>{"10.0.0.1"}));
}

TEST_F(RfcHost, IgnoreListFromTheEnvironmentComesFirst) {
  g_ips = {"10.0.0.1", "10.0.0.2"};
  setenv("ZEP_IP_IGNORE", "10.0.0.1", 1);
  write_file("home/etc/zep_ip_ignore", "10.0.0.2\n");
  ASSERT_EQ(rfc_get_host_info(), 1);
  EXPECT_EQ(rfc_own_ips(), (std::vector<std::string>{"10.0.0.2"}));
}

TEST_F(RfcHost, ForeignAltAddressFallsBackToTheHostName) {
  g_ips = {"10.0.0.1"};
  setenv("ZEP_IP_ALT", "192.0.2.1", 1);
  ASSERT_EQ(rfc_get_host_info(), 1);
  EXPECT_STREQ(Rfc_host_name(), "multi");
  EXPECT_EQ(rfc_own_ips(), (std::vector<std::string>{"10.0.0.1"}));
  std::vector<int32_t> ids = take_messages();
  // The unusable setting leaves exactly one message, although the call as a whole succeeds.
  EXPECT_EQ(ids, (std::vector<int32_t>{6522}));
}

TEST_F(RfcHost, LocalAltAddressIsTheOnlyOwnAddress) {
  g_ips = {"10.0.0.1"};
  setenv("ZEP_IP_ALT", "127.0.0.1", 1);
  ASSERT_EQ(rfc_get_host_info(), 1);
  EXPECT_STREQ(Rfc_host_name(), "loop");
  EXPECT_EQ(rfc_own_ips(), (std::vector<std::string>{"127.0.0.1"}));
}

TEST_F(RfcHost, FailedDeterminationIsTriedAgain) {
  // A lambda without captures converts to the plain function pointer the table holds.
  static const rfc_resolver broken = {fake_name, [](const char*, std::vector<std::string>*,
                                                    std::string*) { return -2; },
                                      fake_reverse};
  rfc_set_resolver(&broken);
  EXPECT_EQ(rfc_get_host_info(), 0);
  EXPECT_EQ(emi_pop(0), 6517);
  rfc_set_resolver(&kResolver);
  g_ips = {"10.0.0.9"};
  // There is no layer reset since the failed call, so a remembered failure would show up here.
  EXPECT_EQ(rfc_get_host_info(), 1);
  EXPECT_STREQ(Rfc_host_addr(), "10.0.0.9");
}

TEST_F(RfcHost, InitAddrWithoutLocalAddressGivesMinusOne) {
  setenv("ZEP_IP_ALT", "127.0.0.1", 1);
  EXPECT_EQ(Rfc_init_addr("far:0:192.0.2.7", 0, 4), -1);
  std::vector<int32_t> ids = take_messages();
  // take_messages lists the top of the stack first, so this checks the latest message and allows
  // others below it.
  EXPECT_EQ(ids.front(), 6524);
}

TEST_F(RfcHost, MakeSocketRefusesABusyPort) {
  // Port 0 lets the system pick a free port and getsockname tells which. Asking for that port
  // while this socket still holds it makes the collision certain.
  int a = rfc_make_socket(0, 0);
  ASSERT_GE(a, 0);
  sockaddr_in sa{};
  socklen_t n = sizeof sa;
  getsockname(a, reinterpret_cast<sockaddr*>(&sa), &n);
  EXPECT_EQ(rfc_make_socket(0, ntohs(sa.sin_port)), -1);
  EXPECT_EQ(emi_pop(0), 6508);
  close(a);
}

// --- The proxy -----------------------------------------------------------------------------

namespace {

struct ProxyCase {
  const char* line;
  int type;
};

class RfcProxy : public RfcTest {
 protected:
  // The mode is set before rfc_init_firewall runs because it decides whether the password in the
  // file is used. The default 0600 keeps the file private to its owner.
  void fw(const std::string& line, mode_t mode = 0600) {
    write_file("home/etc/fw.cfg", line + "\n");
    chmod(host("home/etc/fw.cfg").c_str(), mode);
    rfc_init_firewall();
  }
  // Connects through the proxy to a far target; the bytes the proxy saw.
  std::string exchange(const FakeSocksOptions& o, int* ok) {
    // The proxy's port is known only once it exists, so callers write the word PORT into the file
    // and it is replaced here. Without that word, replace would throw.
    FakeSocks proxy(o);
    std::string cfg = read_file("home/etc/fw.cfg");
    cfg.replace(cfg.find("PORT"), 4, std::to_string(proxy.port()));
    // fw adds a line end of its own, so the one read from the file is cut off first.
    fw(cfg.substr(0, cfg.size() - 1));
    int s = socket(AF_INET, SOCK_STREAM, 0);
    *ok = do_connect(s, "192.0.2.1", 0x1234);
    close(s);
    return proxy.finish();
  }
};

}  // namespace

TEST_F(RfcProxy, SettingTags) {
  // The tag is recognised in either case and behind other text. A bare socks gives type 1, the
  // unspecified version, and a tag without a port gives 0.
  ProxyCase cases[] = {{"SOCKS5:proxy:1080", 3}, {"x socks4:proxy:1080", 2}, {"socks:p:1:u:pw", 1},
                       {"SOCKS5:proxyonly", 0},  {"nothing here", 0}};
  for (const ProxyCase& c : cases) {
    fw(c.line);
    EXPECT_EQ(rfc_proxy_type(), c.type) << c.line;
  }
}

TEST_F(RfcProxy, Socks4RequestByteForByte) {
  write_file("home/etc/fw.cfg", "SOCKS4:127.0.0.1:PORT\n");
  int ok = 0;
  std::string got = exchange(FakeSocksOptions{}, &ok);
  EXPECT_EQ(ok, 1);
  // The request carries the arguments of do_connect in network byte order: port 1234, then
  // c0000201 for 192.0.2.1. The closing 00 ends an empty user id.
  EXPECT_EQ(rfc_test_hex(got), "04011234c000020100");
}

TEST_F(RfcProxy, Socks5WithUserAndPasswordByteForByte) {
  write_file("home/etc/fw.cfg", "SOCKS5:127.0.0.1:PORT:ann:pw\n");
  FakeSocksOptions o;
  o.method = 2;
  int ok = 0;
  std::string got = exchange(o, &ok);
  EXPECT_EQ(ok, 1);
  // The adjacent literals join into one string: method offer, login, then the connect request in
  // two pieces. In the login each text follows its length, 03 616e6e for ann and 02 7077 for pw.
  EXPECT_EQ(rfc_test_hex(got), "05020002" "0103616e6e027077" "050100" "01c00002011234");
}

TEST_F(RfcProxy, UnspecifiedVersionTriesFourThenFiveOnOneSocket) {
  write_file("home/etc/fw.cfg", "socks:127.0.0.1:PORT:ann:pw\n");
  FakeSocksOptions o;
  // This reply refuses the SOCKS4 request, which makes the client go on to SOCKS5.
  o.socks4_reply = 0x5B;
  int ok = 0;
  std::string got = exchange(o, &ok);
  EXPECT_EQ(ok, 1);
  // Both attempts appear in the one recording, so they shared a connection. No login piece follows
  // the offer, although the setting names a user.
  EXPECT_EQ(rfc_test_hex(got), "04011234c000020100" "05020002" "050100" "01c00002011234");
}

TEST_F(RfcProxy, RefusalsFailTheAttempt) {
  // The rows fail at successive stages: no acceptable method, a method the client did not offer
  // (it offers 0 and 2), a refused login, and a refused connect.
  struct Case {
    int method, auth, status;
  } cases[] = {{0xFF, 0, 0}, {1, 0, 0}, {2, 1, 0}, {0, 0, 5}};
  for (const Case& c : cases) {
    write_file("home/etc/fw.cfg", "SOCKS5:127.0.0.1:PORT:ann:pw\n");
    FakeSocksOptions o;
    o.method = (unsigned char)c.method;
    o.auth_status = (unsigned char)c.auth;
    o.connect_status = (unsigned char)c.status;
    // Starts at 1, so the 0 checked below must have come from do_connect.
    int ok = 1;
    exchange(o, &ok);
    EXPECT_EQ(ok, 0) << c.method << " " << c.auth << " " << c.status;
  }
}

TEST_F(RfcProxy, PasswordOfAnOpenFileIsNotUsed) {
  write_file("home/etc/fw.cfg", "SOCKS5:127.0.0.1:PORT:ann:pw\n");
  chmod(host("home/etc/fw.cfg").c_str(), 0644);
  FakeSocksOptions o;
  o.method = 2;
  FakeSocks proxy(o);
  std::string cfg = "SOCKS5:127.0.0.1:" + std::to_string(proxy.port()) + ":ann:pw";
  // exchange cannot be used here, because its own fw call would put the mode back to 0600.
  fw(cfg, 0644);
  int s = socket(AF_INET, SOCK_STREAM, 0);
  EXPECT_EQ(do_connect(s, "192.0.2.1", 0x1234), 1);
  close(s);
  // The user id goes with an empty password.
  EXPECT_EQ(rfc_test_hex(proxy.finish()), "05020002" "0103616e6e00" "050100" "01c00002011234");
}

TEST_F(RfcProxy, OwnAddressBypassesTheProxyAndRelayCarriesBytes) {
  Loopback target(0, 3000);
  // A local target: no proxy in the way.
  fw("SOCKS5:127.0.0.1:1");
  int s = socket(AF_INET, SOCK_STREAM, 0);
  // The test runs no proxy on port 1, so success means that the connection went straight to the
  // target.
  EXPECT_EQ(do_connect(s, "127.0.0.1", target.port()), 1);
  close(s);
  // Through the proxy the bytes reach the loopback port the test chose.
  FakeSocksOptions o;
  o.relay_port = target.port();
  FakeSocks proxy(o);
  fw("SOCKS4:127.0.0.1:" + std::to_string(proxy.port()));
  s = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_EQ(do_connect(s, "192.0.2.1", 80), 1);
  int conn = target.accept();
  ASSERT_GE(conn, 0);  // the first accept was the direct connection
  int relayed = target.accept();
  ASSERT_GE(relayed, 0);
  ASSERT_EQ(send(s, "hi", 2, MSG_NOSIGNAL), 2);
  // The zeroed buffer leaves a NUL behind the two received bytes, which EXPECT_STREQ needs.
  char buf[4] = {};
  ASSERT_TRUE(target.wait_readable(relayed));
  EXPECT_EQ(recv(relayed, buf, sizeof buf, 0), 2);
  EXPECT_STREQ(buf, "hi");
  close(s);
  loopback_close(conn);
  loopback_close(relayed);
  proxy.finish();
}
