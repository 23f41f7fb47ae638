// Calls and the event loop: round trips with a second process, one-way
// calls, time-outs, lost peers, reply matching, datagram requests, the
// keep-alive and the idle time-out.
#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

#include "emi/emi.h"
#include "kiv/dstr.h"
#include "kiv/dutl.h"
#include "tests/kiv/rfc/rfc_fixture.h"
#include "tests/support/capture.h"

namespace {

int port() { return Rfc_get_addr_port(Rfc_self_addr()); }

// The payload of a call of mod:fn with one string argument.
std::string string_call(const std::string& text) {
  // The wire text lives in this pool, so it is copied into the std::string before the pool is
  // closed.
  mtxid pool = mtx_open();
  dval v{};
  dstr_make_value(pool, &v, text.data(), int32_t(text.size()));
  dstr* w = dutl_dval2wire(pool, nullptr, &v);
  std::string payload = Rfc_call_prefix(0, 12, "mod", "fn");
  payload.append(dstr_text(w), size_t(dstr_length(w)));
  mtx_close(pool);
  return payload;
}

// The endpoint gets an echoing request handler, so a test can act as the caller, as the server or
// as both at once.
class RfcCall : public RfcTest {
 protected:
  void SetUp() override {
    RfcTest::SetUp();
    ASSERT_EQ(Rfc_init(0, 1, 8), 1);
    Rfc_set_request_handler(rfc_test_echo);
  }
  int call(const std::string& address, int timeout, const std::string& payload,
           std::string* reply) {
    mtxid pool = mtx_open();
    char* r = nullptr;
    int32_t n = 0;
    int ok = Rfc_call(pool, address.c_str(), timeout, payload.data(), int32_t(payload.size()), &r,
                      &n);
    *reply = r ? std::string(r, size_t(n)) : "<none>";
    mtx_close(pool);
    return ok;
  }
};

}  // namespace

TEST_F(RfcCall, RoundTripWithAnotherProcessCarriesTheExactPayload) {
  PeerProcess peer({"serve", "echo", "20"});
  std::string address = peer.address();
  ASSERT_FALSE(address.empty());
  // Privilege and user become part of the prefix when string_call builds it, so they have to be
  // set first.
  Rfc_set_active_privilege(7);
  Rfc_set_perm_user("ann");
  std::string payload = string_call("hello");
  // The arguments 0 and 12 give "0m", m being the twelfth letter after a. Then come module,
  // function, privilege 7 and user, and the l already belongs to the encoded value.
  EXPECT_EQ(payload.substr(0, 16), "0mmod,fn,7,ann,l");
  // The first round has no connection and goes out as a datagram; the second connects first. The
  // peer must see the same bytes both times.
  for (bool tcp : {false, true}) {
    if (tcp) {
      ASSERT_EQ(Rfc_connect(address.c_str(), nullptr, nullptr), 1);
    }
    std::string reply;
    ASSERT_EQ(call(address, 10, payload, &reply), 1) << tcp;
    EXPECT_EQ(reply, payload) << tcp;
    EXPECT_EQ(peer.line(), "request " + rfc_test_hex(payload)) << tcp;
  }
  EXPECT_TRUE(rfc_st().replies.empty());
}

TEST_F(RfcCall, CallsFromAnotherProcessAreServedHere) {
  ASSERT_EQ(Rfc_listen(0, nullptr, nullptr), 1);
  for (const char* how : {"udp", "tcp"}) {
    PeerProcess caller({"call", Rfc_self_addr(), "10", "0amod,fn,1,u,l2,ok", how});
    std::string out;
    // The other process gets its answer only while this one makes passes, so the loop alternates
    // between serving and looking for the caller's output line.
    for (int i = 0; i < 500 && out.empty(); i++) {
      Rfc_event_loop(nullptr, 0, -1);
      out = caller.line(10);
    }
    EXPECT_EQ(out, "result 1 " + rfc_test_hex("0amod,fn,1,u,l2,ok")) << how;
  }
}

TEST_F(RfcCall, OneWayCallReturnsAtOnceAndGetsNoReply) {
  PeerProcess peer({"serve", "echo", "20"});
  std::string address = peer.address();
  // One-way calls, made with a time-out of -1, take no sequence number, so the counter must not
  // move.
  long seq = rfc_st().seq;
  std::string reply;
  ASSERT_EQ(call(address, -1, "1rmod,fn,1,u,", &reply), 1);
  EXPECT_EQ(reply, "<none>");
  EXPECT_EQ(peer.line(), "request " + rfc_test_hex("1rmod,fn,1,u,"));
  EXPECT_EQ(rfc_st().seq, seq);
  pollfd p{rfc_st().msg_sock, POLLIN, 0};
  // Half a second of silence on the message socket shows that the peer, although it echoes, sent
  // nothing back.
  EXPECT_EQ(poll(&p, 1, 500), 0);
}

TEST_F(RfcCall, TimeOutToASilentPeerReturnsWithTheEntryRemoved) {
  PeerProcess peer({"serve", "silent", "20"});
  std::string address = peer.address();
  use_fake_clock();
  int64_t before = fake_now_ms;
  auto t0 = std::chrono::steady_clock::now();
  std::string reply;
  // A time-out is not a failure: the call returns 1 with no reply. A lost peer, in the next test,
  // returns 0 and leaves messages.
  EXPECT_EQ(call(address, 5, "0amod,fn,1,u,", &reply), 1);
  double real = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  EXPECT_EQ(reply, "<none>");
  // Five seconds must pass on the fake clock, with up to two more allowed for the steps of the
  // wait, while the real time stays under two seconds.
  EXPECT_GE(fake_now_ms - before, 5000);
  EXPECT_LT(fake_now_ms - before, 7000);
  EXPECT_LT(real, 2.0);
  EXPECT_TRUE(rfc_st().replies.empty());
}

TEST_F(RfcCall, PeerClosingDuringAnUnlimitedCallGives6528) {
  PeerProcess peer({"serve", "exit", "20"});
  std::string address = peer.address();
  ASSERT_EQ(Rfc_connect(address.c_str(), nullptr, nullptr), 1);
  std::string reply;
  // A time-out of 0 waits without limit, so only the closed connection can end this call.
  EXPECT_EQ(call(address, 0, "0amod,fn,1,u,", &reply), 0);
  std::vector<int32_t> ids = take_messages();
  ASSERT_FALSE(ids.empty());
  EXPECT_EQ(ids.front(), 6528);
  EXPECT_TRUE(rfc_st().replies.empty());
}

TEST_F(RfcCall, FailingHandlerGivesAnEmptyReply) {
  PeerProcess peer({"serve", "fail", "20"});
  std::string address = peer.address();
  std::string reply;
  // The handler fails on the peer's side, but the caller still gets an answer: the call counts as
  // done and simply has no reply value.
  EXPECT_EQ(call(address, 10, "0amod,fn,1,u,", &reply), 1);
  EXPECT_EQ(reply, "<none>");
}

TEST_F(RfcCall, TwoRepliesWithOneNumberTheNewerIsTaken) {
  const std::string peer = "peer:4000:127.0.0.1";
  // Replies are matched by peer and number, so both are registered before the frames are fed in by
  // hand.
  rfc_allow_replies(peer.c_str(), 3);
  for (const char* text : {"older", "newer"}) {
    std::string f = rfc_make_frame(3, "", 0, "reply", "rfc", peer.c_str(), text, 5);
    bool malformed = true;
    ASSERT_EQ(recv_msg(-1, f.data(), int32_t(f.size()), &malformed, nullptr), 1);
    EXPECT_FALSE(malformed);
  }
  // The same number from another peer is not this call's reply.
  std::string other = rfc_make_frame(3, "", 0, "reply", "rfc", "other:4001:10.1.1.1", "x", 1);
  bool malformed;
  recv_msg(-1, other.data(), int32_t(other.size()), &malformed, nullptr);
  // Both frames from the right peer are kept, and the one from the other address is not counted
  // although its number is also 3.
  EXPECT_EQ(rfc_count_replies(peer.c_str(), 3), 2);
  std::string frame;
  ASSERT_TRUE(rfc_take_reply(peer.c_str(), 3, &frame));
  rfc_msg m;
  ASSERT_EQ(rfc_parse_msg(frame.data(), int32_t(frame.size()), &m), 1);
  EXPECT_EQ(std::string(m.payload, size_t(m.payload_len)), "newer");
  // Taking one reply leaves the older one behind; this clears whatever is left for the number.
  rfc_delete_replies(peer.c_str(), 3);
  EXPECT_EQ(rfc_count_replies(peer.c_str(), 3), 0);
}

TEST_F(RfcCall, DatagramRequestsUpTo1400Bytes) {
  PeerProcess peer({"serve", "echo", "20"});
  std::string address = peer.address();
  // Measured with an empty payload, so that head and filler together bring the frame to exactly
  // RFC_UDP_MAX bytes.
  size_t overhead = rfc_make_frame(1, "", 0, "request", "rfc", Rfc_self_addr(), "", 0).size();
  std::string head = "1rmod,fn,1,u,";
  // One-way requests carry the number 0, one digit like the 1 measured.
  std::string payload = head + std::string(RFC_UDP_MAX - overhead - head.size(), 'x');
  std::string reply;
  ASSERT_EQ(call(address, -1, payload, &reply), 1);
  EXPECT_EQ(peer.line(), "request " + rfc_test_hex(payload));
  // One byte over the limit: the call fails and leaves two messages, taken here in the order 6547,
  // 6550.
  payload += 'x';
  EXPECT_EQ(call(address, -1, payload, &reply), 0);
  std::vector<int32_t> ids = take_messages();
  EXPECT_EQ(ids, (std::vector<int32_t>{6547, 6550}));
}

TEST_F(RfcCall, SelfAndOwnAddressAreServedWithoutASocket) {
  std::string reply;
  for (std::string a : {std::string("self"), std::string(Rfc_self_addr())}) {
    ASSERT_EQ(call(a, 5, "0amod,fn,1,u,", &reply), 1);
    EXPECT_EQ(reply, "0amod,fn,1,u,");
  }
  // Neither call took a sequence number, so neither went through the network path.
  EXPECT_EQ(rfc_st().seq, 0);
  // "master" while no master is set goes over the network to this endpoint.
  ASSERT_EQ(call("master", 5, "0amod,fn,1,u,", &reply), 1);
  EXPECT_EQ(reply, "0amod,fn,1,u,");
  EXPECT_EQ(rfc_st().seq, 1);
}

TEST_F(RfcCall, KeepAlivePingsOldConnections) {
  use_fake_clock();
  ASSERT_EQ(Rfc_listen(0, nullptr, nullptr), 1);
  RawClient c(port());
  for (int i = 0; i < 50 && Rfc_connection_count() < 1; i++) Rfc_event_loop(nullptr, 0, -1);
  ASSERT_EQ(Rfc_connection_count(), 1);
  // 800 fake seconds do not make the connection old enough for a ping. The 400 that follow bring
  // it to 1200, past the limit.
  Rfc_event_loop(nullptr, 0, 800);
  EXPECT_EQ(c.receive(100), "");
  Rfc_event_loop(nullptr, 0, 400);
  std::string got = c.receive(2000);
  rfc_msg m;
  ASSERT_EQ(rfc_parse_msg(got.data(), int32_t(got.size()), &m), 1);
  EXPECT_EQ(m.kind, "ping");
  // A ping carries the number 0 and no payload, so it cannot be taken for a numbered request or
  // its reply.
  EXPECT_EQ(m.seq, 0);
  EXPECT_EQ(m.payload_len, 0);
}

namespace {
std::vector<std::string> g_idle;
// Returns true for the first two calls and false for the third, which ends the event loop.
int idle_cb(void*, const char* limit, const char* idle) {
  g_idle.push_back(std::string(limit) + "/" + idle);
  return g_idle.size() < 3;
}
}  // namespace

TEST_F(RfcCall, IdleTimeOutRunsAfterTheLimitEveryPass) {
  use_fake_clock();
  int64_t start = fake_now_ms;
  Rfc_set_timestamp(idle_cb, nullptr, 600);
  EXPECT_EQ(Rfc_event_loop(nullptr, 0, 0), 0);
  // The limit of 600 seconds is reported as 10 minutes. Once it is passed, the callback runs again
  // on each pass and does not wait for another full limit, so all three calls fit into the five
  // seconds allowed below.
  EXPECT_EQ(g_idle, (std::vector<std::string>{"10/10", "10/10", "10/10"}));
  EXPECT_GT(fake_now_ms - start, 600000);
  EXPECT_LT(fake_now_ms - start, 605000);
  EXPECT_EQ(take_messages().front(), 6509);
}

TEST_F(RfcCall, EventLoopModes) {
  use_fake_clock();
  int64_t start = fake_now_ms;
  EXPECT_EQ(Rfc_event_loop(nullptr, 0, -1), 0);  // drain: nothing ready
  // Running out of time gives 1, while a drain that found nothing ready gives 0.
  EXPECT_EQ(Rfc_event_loop(nullptr, 0, 3), 1);   // the time is up
  EXPECT_GE(fake_now_ms - start, 3000);
  start = fake_now_ms;
  // Comes back with 0 after at least ten fake seconds in which no interpreted code ran.
  EXPECT_EQ(Rfc_event_loop(nullptr, 0, RFC_WAIT_ANY_KIVRAN), 0);  // nothing interpreted ran
  EXPECT_GE(fake_now_ms - start, 10000);
  EXPECT_EQ(Rfc_event_loop(nullptr, 0, -3), 0);
  emi_clear(0);
}
