// Connections of the endpoint: greetings and their peer check, frames read
// in pieces while other connections are served, refused frames, replaced
// entries, datagram limits and the full table.
#include <arpa/inet.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include "emi/emi.h"
#include "tests/kiv/rfc/rfc_fixture.h"
#include "tests/support/capture.h"

namespace {

// A well-formed call, used where the framing, the addressing or the connection is under test and
// not the payload.
const std::string kPayload = "0mmod,fn,1,u,l2,ab";

int port() { return Rfc_get_addr_port(Rfc_self_addr()); }

// Passes until the connection count reaches n (bounded).
void accept_until(int n) {
  // Gives up after 200 passes without reporting it, so tests check the count or the connection
  // themselves.
  for (int i = 0; i < 200 && Rfc_connection_count() < n; i++) Rfc_event_loop(nullptr, 0, -1);
}

// The payload of a reply frame.
std::string reply_payload(const std::string& frame) {
  rfc_msg m;
  if (frame.empty() || !rfc_parse_msg(frame.data(), int32_t(frame.size()), &m)) return "<none>";
  return m.kind + ":" + std::string(m.payload, size_t(m.payload_len));
}

std::vector<std::string> g_events;
// Stores the event before the address, so the tests can compare events by prefix when the port is
// not known beforehand.
int record_event(void*, const char* address, const char* event) {
  g_events.push_back(std::string(event) + " " + address);
  return 1;
}

class RfcConn : public RfcTest {};

}  // namespace

TEST_F(RfcConn, RequestOverAConnectionGetsItsReply) {
  start_layer();
  RawClient c(port());
  accept_until(1);
  ASSERT_TRUE(Rfc_connected(c.address().c_str()));
  c.send(rfc_test_request(5, c.address(), kPayload));
  pass(3);
  std::string got = c.receive(2000);
  rfc_msg m;
  ASSERT_EQ(rfc_parse_msg(got.data(), int32_t(got.size()), &m), 1);
  // The reply repeats the number of the request, which is how the caller matches the two.
  EXPECT_EQ(m.seq, 5);
  EXPECT_EQ(m.kind, "reply");
  EXPECT_EQ(m.sender, Rfc_self_addr());
  EXPECT_EQ(std::string(m.payload, size_t(m.payload_len)), kPayload);
}

// The frame prefix is 15 bytes: a six-byte tag, eight digits and a semicolon. The cuts after 4 and
// after 9 bytes both fall inside it, one in the tag and one in the digits.
TEST_F(RfcConn, PrefixInThreePiecesIsAssembledWhileAnotherIsServed) {
  use_fake_clock();
  start_layer(1);
  RawClient slow(port()), quick(port());
  accept_until(2);
  std::string frame = rfc_test_request(9, slow.address(), kPayload);
  Capture err(2);
  slow.send(frame.substr(0, 4));
  pass(2);
  quick.send(rfc_test_request(3, quick.address(), kPayload));
  slow.send(frame.substr(4, 5));
  pass(3);
  // The quick client is answered while the slow one has sent only 9 bytes, so a partly read frame
  // does not hold up other connections.
  EXPECT_EQ(reply_payload(quick.receive(2000)), "reply:" + kPayload);
  fake_now_ms += 4000;  // a gap of more than 3 seconds before the last piece
  slow.send(frame.substr(9));
  pass(3);
  std::string text = err.take();
  // The pause is only reported: the frame is still completed and answered after the four seconds.
  EXPECT_EQ(reply_payload(slow.receive(2000)), "reply:" + kPayload);
  EXPECT_NE(text.find("'s input stopped for 4 seconds."), std::string::npos) << text;
}

TEST_F(RfcConn, BadPrefixesAndLengthsCloseTheConnection) {
  // In turn: a length of zero, a length with a character that is not a digit, and a wrong tag in
  // front of an otherwise complete frame.
  start_layer();
  for (std::string bad : {std::string("!RFC!,00000000;"), std::string("!RFC!,0000x001;"),
                          std::string("?RFC!,00000010;0123456789")}) {
    RawClient c(port());
    accept_until(1);
    Capture err(2);
    c.send(bad);
    pass(2);
    std::string text = err.take();
    EXPECT_TRUE(c.closed_within(2000)) << bad;
    EXPECT_NE(text.find("bad message detected by read_cmsg"), std::string::npos) << text;
    // Back to zero, so accept_until(1) in the next round really waits for the new client.
    EXPECT_EQ(Rfc_connection_count(), 0);
  }
}

TEST_F(RfcConn, PeerClosingMidFrameLosesTheConnection) {
  start_layer();
  // Registers record_event, which the checks on g_events at the end depend on.
  ASSERT_EQ(Rfc_listen(0, record_event, nullptr), 1);
  g_events.clear();
  {
    RawClient c(port());
    accept_until(1);
    // Twenty bytes cover the 15-byte prefix and five bytes of the body, so the layer is waiting
    // for the rest when the client goes away at the end of the block.
    c.send(rfc_test_request(1, c.address(), kPayload).substr(0, 20));
    pass(2);
  }
  pass(3);
  EXPECT_EQ(Rfc_connection_count(), 0);
  // The peer's own close gives a single "lost"; the "dropped" event belongs to a connection that
  // this side gives up.
  ASSERT_EQ(g_events.size(), 2u);
  EXPECT_EQ(g_events[0].substr(0, 10), "connected ");
  EXPECT_EQ(g_events[1].substr(0, 5), "lost ");
}

TEST_F(RfcConn, GreetingsThatAreRefused) {
  start_layer();
  struct Case {
    std::string greeting;
    const char* why;
  } cases[] = {
      {rfc_make_greeting("far:1:" + std::string(506, '1')), "longer than 511"},
      {"!RFC_ADDRESS!00000613;", "over the greeting limit"},
      {"!RFC_ADDRESX!00000005;a:1:1", "bad tag"},
      {rfc_make_greeting("spoof:77:192.0.2.9"), "an address that is not the peer's"},
  };
  for (const Case& c : cases) {
    // This client sends no greeting of its own, so the one from the table is the first thing the
    // endpoint reads.
    RawClient raw(port(), false);
    raw.send(c.greeting);
    Capture err(2);
    pass(2);
    std::string text = err.take();
    EXPECT_TRUE(raw.closed_within(2000)) << c.why;
    EXPECT_NE(text.find("bad message detected by read_addr"), std::string::npos) << c.why;
    EXPECT_EQ(Rfc_connection_count(), 0) << c.why;
  }
}

// The client connects from loopback but claims 192.0.2.9. The same kind of greeting is refused in
// the test above, so only the switched-off check lets it in.
TEST_F(RfcConn, PeerCheckCanBeTurnedOff) {
  start_layer();
  Rfc_set_peer_check(0);
  RawClient raw(port(), true, "proxied:77:192.0.2.9");
  accept_until(1);
  EXPECT_TRUE(Rfc_connected("proxied:77:192.0.2.9"));
}

TEST_F(RfcConn, MalformedPayloadsAreRefusedAndServingGoesOn) {
  start_layer();
  RawClient c(port());
  accept_until(1);
  // In turn: a payload that ends after the privilege, one with a bad second character and one with
  // a bad first digit.
  for (std::string bad : {"0mmod,fn,1", "0zmod,fn,1,u,", "9amod,fn,1,u,"}) {
    Capture err(2);
    c.send(rfc_test_request(4, c.address(), bad));
    pass(3);
    std::string text = err.take();
    // The frame itself is sound, so the caller gets an empty reply and keeps its connection,
    // unlike the bad prefixes above, which close it.
    EXPECT_EQ(reply_payload(c.receive(2000)), "reply:") << bad;
    EXPECT_NE(text.find("bad message detected by recv_msg (" + c.address() + ")"),
              std::string::npos)
        << text;
  }
  // The payloads were refused before reaching the request handler. The good request afterwards
  // shows that the connection still works.
  EXPECT_EQ(rfc_test_echo_calls, 0);
  c.send(rfc_test_request(5, c.address(), kPayload));
  pass(3);
  EXPECT_EQ(reply_payload(c.receive(2000)), "reply:" + kPayload);
}

TEST_F(RfcConn, UnknownSubsystemIsRefused) {
  start_layer();
  RawClient c(port());
  accept_until(1);
  Capture err(2);
  // The payload is a good one, so the subsystem name alone causes the refusal. Here the connection
  // is closed, not answered with an empty reply.
  c.send(rfc_make_frame(4, "", 0, "request", "xyz", c.address().c_str(), kPayload.data(),
                        int32_t(kPayload.size())));
  pass(3);
  err.take();
  EXPECT_EQ(rfc_test_echo_calls, 0);
  EXPECT_TRUE(c.closed_within(2000));
}

TEST_F(RfcConn, SecondConnectionOfTheSamePeerReplacesTheFirst) {
  start_layer();
  ASSERT_EQ(Rfc_listen(0, record_event, nullptr), 1);
  RawClient first(port(), true, "twin:5000:127.0.0.1");
  accept_until(1);
  // Drops the first client's own "connected", so the list below holds only what the replacement
  // causes.
  g_events.clear();
  RawClient second(port(), true, "twin:5000:127.0.0.1");
  pass(3);
  EXPECT_EQ(Rfc_connection_count(), 1);
  // The old entry is dropped and reported lost before the new one is announced, so a callback
  // never sees the address connected twice.
  EXPECT_EQ(g_events, (std::vector<std::string>{"dropped twin:5000:127.0.0.1",
                                                "lost twin:5000:127.0.0.1",
                                                "connected twin:5000:127.0.0.1"}));
  EXPECT_TRUE(first.closed_within(2000));
}

TEST_F(RfcConn, ConnectedThroughThePortIndex) {
  start_layer();
  RawClient c(port(), true, "10.9.9.9:4711:127.0.0.1");
  accept_until(1);
  EXPECT_TRUE(Rfc_connected("somehost:4711:127.0.0.1"));
  EXPECT_FALSE(Rfc_connected("somehost:4712:127.0.0.1"));
  Rfc_free_conn("somehost:4711:127.0.0.1");
  EXPECT_EQ(Rfc_connection_count(), 0);
}

TEST_F(RfcConn, DatagramLimits) {
  start_layer();
  int sink = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system choose a free port, which getsockname then reads back for the
  // destination address.
  ASSERT_EQ(bind(sink, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
  socklen_t n = sizeof sa;
  getsockname(sink, reinterpret_cast<sockaddr*>(&sa), &n);
  std::string dest = "sink:" + std::to_string(ntohs(sa.sin_port)) + ":127.0.0.1";
  // Frame overhead for this destination: prefix, header and NUL.
  size_t overhead = rfc_make_frame(0, "", 0, "request", "rfc", Rfc_self_addr(), "", 0).size();
  std::string fits(RFC_UDP_MAX - overhead, 'x');
  EXPECT_EQ(rfc_send_msg(dest.c_str(), "", 0, "request", "rfc", fits.data(), int32_t(fits.size()),
                         0, 1),
            1);
  // Larger than the limit, so a datagram that came out too long would show in the received size
  // and not be cut to fit.
  char buf[2000];
  EXPECT_EQ(recv(sink, buf, sizeof buf, 0), RFC_UDP_MAX);
  fits += 'x';
  EXPECT_EQ(rfc_send_msg(dest.c_str(), "", 0, "request", "rfc", fits.data(), int32_t(fits.size()),
                         0, 1),
            0);
  // One byte more is refused by the sender itself, with message 6550.
  EXPECT_EQ(emi_pop(0), 6550);
  close(sink);
}

TEST_F(RfcConn, OversizedOrSpoofedDatagramsAreDropped) {
  start_layer();
  int s = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  sa.sin_port = htons(uint16_t(port()));
  std::string big = rfc_test_request(0, "a:1:127.0.0.1", "0amod,fn,1,u," + std::string(1500, 'x'));
  std::string spoofed = rfc_test_request(0, "far:1:192.0.2.3", kPayload);
  std::string good = rfc_test_request(0, "near:1:127.0.0.1", kPayload);
  // All three datagrams are queued before the first pass. The good one goes last, so serving it
  // shows that the two before it were dropped without stopping the endpoint.
  for (const std::string* d : {&big, &spoofed, &good})
    sendto(s, d->data(), d->size(), 0, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
  Capture err(2);
  pass(4);
  std::string text = err.take();
  EXPECT_NE(text.find("RFC UDP message is too long"), std::string::npos) << text;
  EXPECT_NE(text.find("bad message detected by recv_msg (far:1:192.0.2.3)"), std::string::npos)
      << text;
  EXPECT_EQ(rfc_test_echo_calls, 1);
  close(s);
}

TEST_F(RfcConn, DaemonSocketIsAdoptedOnListen) {
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  const std::string peer = "daemon:9:127.0.0.1";
  std::string g = rfc_make_greeting(peer);
  // The greeting waits in the socket's buffer, so that Rfc_listen finds it when it adopts the
  // other end; nobody could send it while that call runs on this thread.
  ASSERT_EQ(send(sv[1], g.data(), g.size(), 0), ssize_t(g.size()));
  ASSERT_EQ(Rfc_init(0, 1, 4), 1);
  Rfc_set_daemon_sock(sv[0]);
  Rfc_set_peer_check(0);  // a socket pair has no peer address
  ASSERT_EQ(Rfc_listen(0, nullptr, nullptr), 1);
  char buf[256] = {};
  ssize_t n = recv(sv[1], buf, sizeof buf - 1, 0);
  // The notice takes 24 bytes: an eight-byte tag, eight digits and the eight bytes of "!FINISH!".
  // The endpoint's own greeting has to follow it.
  ASSERT_GT(n, 24);
  EXPECT_EQ(std::string(buf, 24), "!WEBUIE!00000008!FINISH!");
  EXPECT_EQ(std::string(buf + 24, size_t(n) - 24), rfc_make_greeting(Rfc_self_addr()));
  EXPECT_TRUE(Rfc_connected(peer.c_str()));
  // Only this end is closed here; sv[0] was handed to the layer.
  close(sv[1]);
}

TEST_F(RfcConn, TableGrowsToItsLimitThenPausesAndResumesAccepting) {
  rlimit rl{};
  getrlimit(RLIMIT_NOFILE, &rl);
  // Both ends of each connection are open in this process, so it needs two descriptors per client
  // and some to spare: with the limit of 2040 named in the messages below, 2 * 2040 + 200 = 4280.
  const rlim_t need = 2 * RFC_CONN_LIMIT + 200;
  if (rl.rlim_cur < need) {
    // The hard limit is raised only when it is too low, which ordinary users may not do; the test
    // is then skipped.
    rlimit want{need, rl.rlim_max < need ? need : rl.rlim_max};
    if (setrlimit(RLIMIT_NOFILE, &want) != 0)
      GTEST_SKIP() << "cannot raise the descriptor limit to " << need;
  }
  start_layer(1, 4);
  std::vector<std::unique_ptr<RawClient>> clients;
  for (int i = 0; i < RFC_CONN_LIMIT; i++) {
    // Clients come one at a time, and each is accepted before the next connects, so a failure
    // names the exact count at which the table stopped growing.
    clients.push_back(std::make_unique<RawClient>(port()));
    accept_until(i + 1);
    ASSERT_EQ(Rfc_connection_count(), i + 1);
  }
  EXPECT_EQ(Rfc_table_size(), RFC_CONN_LIMIT);
  Capture err(2);
  // One client too many: it can connect at the system level but stays out of the table, so the
  // count does not move.
  clients.push_back(std::make_unique<RawClient>(port()));
  pass(3);
  EXPECT_EQ(Rfc_connection_count(), RFC_CONN_LIMIT);
  clients.front().reset();  // one peer leaves: its slot takes the waiting one
  pass(6);
  std::string text = err.take();
  EXPECT_NE(text.find("realloc of connection table failed, descriptor limit 2040 reached"),
            std::string::npos);
  EXPECT_NE(text.find("Connection refused, limit of 2040 reached"), std::string::npos);
  EXPECT_NE(text.find("Out of sockets (limit=2040), not accepting connections"), std::string::npos);
  EXPECT_NE(text.find("Socket freed, accepting connections"), std::string::npos);
  // The freed slot has been filled again. The check on the last client's address shows that the
  // waiting one took it.
  EXPECT_EQ(Rfc_connection_count(), RFC_CONN_LIMIT);
  EXPECT_TRUE(Rfc_connected(clients.back()->address().c_str()));
}
