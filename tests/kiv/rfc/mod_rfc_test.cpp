// The rfc builtin table: its rows, and assembled interpreted code calling
// the builtins through the dispatcher, with the layer's callbacks calling
// interpreted functions back.
#include "kiv/rfc/mod_rfc.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <poll.h>
#include <string>
#include <utility>
#include <vector>

#include "kiv/ccall_lists.h"
#include "kiv/ccall_wrap.h"
#include "kiv/interp.h"
#include "kiv/rfc/rfc.h"
#include "kiv/rfc/rfc_seam.h"
#include "tests/kiv/exec_fixture.h"
#include "tests/support/child_lines.h"
#include "tests/support/sandbox.h"

namespace {

// Filled by the rtest builtins when interpreted callbacks run, and read by the tests. SetUp
// empties it, so counts start from zero in each test.
std::vector<std::pair<std::string, std::string>> g_notes;
void rtest_note(const char* a, const char* b) { g_notes.emplace_back(a, b); }
// Notes its texts and fails.
std::optional<int32_t> rtest_stop(const char* a, const char* b) {
  g_notes.emplace_back(a, b);
  return std::nullopt;
}

// A clock whose waits pass at once, advancing it by their length.
int64_t g_now_ms = 1000000;
int64_t fake_now() { return g_now_ms; }
// A wait of zero or less still moves the clock by 1 ms, so a loop that watches the time makes
// progress on every pass. The real poll gets a zero wait and reports true readiness without
// sleeping.
int fake_poll(struct pollfd* fds, nfds_t n, int ms) {
  g_now_ms += ms > 0 ? ms : 1;
  return poll(fds, n, 0);
}
const rfc_clock fake_clock = {fake_now, fake_poll};

// Lets interpreted callbacks report back to the test: the rfc layer calls an interpreted function,
// which calls one of these rows, which adds to g_notes.
const ccall_entry rtest_table[] = {
    CCALL_ROW("rtest:note", rtest_note),
    CCALL_ROW("rtest:stop", rtest_stop),
    CCALL_END,
};
const ccall_entry* const modules[] = {mod_rfc_table, rtest_table, nullptr};

// Pins names and order of the table, then checks its row count against the runner's layout. A row
// added, removed or moved needs the same change in the list below.
TEST(ModRfc, RowsInTableOrder) {
  const std::string want =
      "event_loop call_by_name call_by_name2 call_by_name2_with_priv caller_addr set_caller "
      "master_addr set_master self_addr set_perm_role set_perm_user host_name host_addr "
      "host_unalias listen rfc_connect rfc_connect_esd_engine rfc_terminate_esd "
      "rfc_send_ESD_engine_failed_msg rfc_init rfc_init1 rfc_connected rfc_free_conn "
      "rfc_free_all_conns set_timestamp unset_timestamp set_timeout get_timeout "
      "hostaddr_from_name get_addr_port addrs_equal zeprc_write_password get_active_privilege "
      "set_Rfc_dump";
  const std::string prefix = "rfc:Krfc_";
  std::string got;
  int rows = 0;
  // The walk stops at the row with a null name, so rows ends up as the index of the end row, which
  // is used for the two checks after the loop.
  for (const ccall_entry* e = mod_rfc_table; e->name; e++, rows++) {
    EXPECT_NE(e->wrapper, nullptr) << e->name;
    ASSERT_EQ(std::string(e->name).substr(0, prefix.size()), prefix) << e->name;
    got += (got.empty() ? "" : " ") + std::string(e->name + prefix.size());
  }
  EXPECT_EQ(got, want);
  EXPECT_EQ(mod_rfc_table[rows].wrapper, nullptr);
  for (const ccall_table_spec* t = ccall_layout(ccall_program::runner); t->module; t++)
    if (strcmp(t->module, "rfc") == 0) {
      EXPECT_EQ(t->rows, rows);
    }
  // With the rfc table, the runner's list is whole.
  const ccall_entry* const others[] = {mod_rfc_table, nullptr};
  // An empty text means the check found nothing to complain about; otherwise the text shows up in
  // the failure output.
  EXPECT_EQ(ccall_check_list(ccall_modules_for(ccall_program::runner, others), ccall_program::runner), "");
}

// The library is loaded once per process: the executor takes one object set.
OSET* shared_set() {
  // The static initialiser runs once, on the first call. If loading fails, null is kept for the
  // rest of the process, and each test's SetUp then stops at its assertion.
  static OSET* set = [] {
    OSET* s = omgr_newset(MTXID_BAD);
    if (!s || omgr_addlib(s, ZEP_RFC_MOD_LIB) != 1) return static_cast<OSET*>(nullptr);
    interp_start(s, nullptr);
    return s;
  }();
  return set;
}

// Runs functions of the interpreted module rfcmod against a freshly reset rfc layer. The object
// set is shared by all tests, while the pool, the notes and the connections belong to one test.
class ModRfcCall : public ::testing::Test {
 protected:
  void SetUp() override {
    set_ = shared_set();
    ASSERT_NE(set_, nullptr) << emi_gettop(0);
    pool_ = mtx_open();
    // The reset comes before the modules, the loopback address and Rfc_init, so that each test
    // sets up the layer from a clean state.
    rfc_reset_for_tests();
    g_notes.clear();
    ccall_set_modules(modules);
    setenv("ZEP_IP_ALT", "127.0.0.1", 1);
    rfc_set_bind_loopback(true);
    ASSERT_EQ(Rfc_init(0, 0, 8), 1);
  }
  void TearDown() override {
    Rfc_close_all();
    emi_clear(0);
    mtx_close(pool_);
  }
  void flush() { emi_clear(0); }
  int32_t result_int() const { return dval_get_ival(&result_); }
  std::string result_text() const {
    const char* t = dstr_getstr(&result_);
    return t ? t : "(null)";
  }
  // Runs rfcmod:f with text and integer arguments in order.
  int run(const char* f, std::vector<std::string> texts, std::vector<int32_t> ints = {}) {
    // Texts go in before integers, so the interpreted function has to declare its parameters in
    // that order. The result lands in result_, which the next run overwrites.
    kivargs* a = interp_newargs(pool_);
    for (const std::string& t : texts) interp_strarg(a, t.c_str());
    for (int32_t v : ints) interp_intarg(a, v, BT_INTEGER);
    int ok = interp_call(pool_, set_, -1, "rfcmod", f, a, 0, &result_);
    interp_freeargs(a);
    return ok;
  }
  OSET* set_ = nullptr;
  mtxid pool_ = MTXID_BAD;
  dval result_{};
  int32_t number(const char* f, std::vector<std::string> texts, std::vector<int32_t> ints = {}) {
    // A failed call is reported here without ending the test, so the value returned after a
    // failure means nothing.
    EXPECT_EQ(run(f, std::move(texts), std::move(ints)), 1) << f;
    return result_int();
  }
  std::string text(const char* f, std::vector<std::string> texts = {}) {
    EXPECT_EQ(run(f, std::move(texts)), 1) << f;
    return result_text();
  }
};

TEST_F(ModRfcCall, ListenTakesAnEmptyOrWellFormedCallbackText) {
  // Refused in turn: a text without a colon, one with an empty module name, and one whose module
  // name has 132 characters. The empty text is accepted and gives no callback.
  EXPECT_EQ(number("listen_with", {"nocolon"}), 0);
  EXPECT_EQ(number("listen_with", {":f"}), 0);
  EXPECT_EQ(number("listen_with", {std::string(132, 'm') + ":f"}), 0);
  EXPECT_EQ(number("listen_with", {""}), 1);
}

TEST_F(ModRfcCall, ConnectionCallbackGetsLost) {
  // Held by pointer so that the test can end the peer in the middle, which is what triggers the
  // "lost" event.
  auto peer = std::make_unique<ChildLines>(
      std::vector<std::string>{test_prog("test_engine"), "-serve", "30"});
  std::string addr = peer->after("address ");
  ASSERT_FALSE(addr.empty());
  // The peer is up and reachable here, so the 0 comes from the malformed callback text and not
  // from the network.
  EXPECT_EQ(number("connect_to", {addr, "nocolon"}), 0);
  EXPECT_EQ(number("connect_to", {"localhost:1:127.0.0.1", "rfcmod:on_event"}), 0);
  flush();
  EXPECT_EQ(number("connect_to", {addr, "rfcmod:on_event"}), 1);
  EXPECT_EQ(number("is_connected", {addr}), 1);
  peer.reset();  // killed
  // A pass with -1 handles what is ready and does not wait, hence the sleep of 20 ms between
  // passes. The loop gives up after 50 rounds, a little over a second.
  for (int i = 0; i < 50 && g_notes.empty(); i++) {
    number("loop", {}, {-1});
    usleep(20000);
  }
  ASSERT_EQ(g_notes.size(), 1u);
  EXPECT_EQ(g_notes[0].first, addr);
  EXPECT_EQ(g_notes[0].second, "lost");
  EXPECT_EQ(number("is_connected", {addr}), 0);
  flush();
}

TEST_F(ModRfcCall, CallsByNameWithAnArrayOfValues) {
  ChildLines peer({test_prog("test_engine"), "-serve", "30"});
  std::string addr = peer.after("address ");
  ASSERT_FALSE(addr.empty());
  const char* texts[] = {"a3", "a4"};
  dval args{};
  ASSERT_EQ(dutl_strary2generic(pool_, texts, 2, &args), 1);
  dval_set_generic(&args, 1);
  // Both functions take the address, module, function, argument array and a 10; the second also
  // takes a privilege, 5, for the length of the call.
  for (const char* f : {"by_name2", "by_name2_priv"}) {
    kivargs* a = interp_newargs(pool_);
    for (const char* t : {addr.c_str(), "m", "f"}) interp_strarg(a, t);
    interp_dvalarg(a, &args);
    interp_intarg(a, 10, BT_INTEGER);
    if (strcmp(f, "by_name2_priv") == 0) interp_intarg(a, 5, BT_INTEGER);
    // A known starting value, so that the check after the call can tell whether the privilege of
    // the call was put back.
    Rfc_set_active_privilege(-1);
    ASSERT_EQ(interp_call(pool_, set_, -1, "rfcmod", f, a, 0, &result_), 1) << f;
    interp_freeargs(a);
    // The peer answers with the arguments as they came.
    EXPECT_EQ(result_text(), "a3a4") << f;
    EXPECT_EQ(Rfc_get_active_privilege(), -1) << f;  // restored
  }
}

TEST_F(ModRfcCall, EngineStartWithAMalformedCallbackStartsNothing) {
  EXPECT_EQ(number("esd_start", {"localhost:1:127.0.0.1", "nocolon"}), -1);
}

TEST_F(ModRfcCall, IdleCallbackEndsTheLoop) {
  // With the fake clock the 120 idle seconds pass without real waiting.
  rfc_set_clock(&fake_clock);
  kivargs* a = interp_newargs(pool_);
  interp_strarg(a, "rfcmod");
  interp_strarg(a, "on_idle");
  interp_intarg(a, 120, BT_INTEGER);
  ASSERT_EQ(interp_call(pool_, set_, -1, "rfcmod", "arm", a, 0, nullptr), 1);
  interp_freeargs(a);
  // The loop has no time limit of its own here, so it comes back only because the callback ends
  // it. The single note shows that the callback ran once: 120 seconds are reported as "2" minutes
  // for both the limit and the idle time.
  EXPECT_EQ(number("loop", {}, {0}), 0);
  ASSERT_EQ(g_notes.size(), 1u);
  EXPECT_EQ(g_notes[0].first, "2");   // the limit in minutes
  EXPECT_EQ(g_notes[0].second, "2");  // idle minutes
  rfc_set_clock(nullptr);
}

TEST_F(ModRfcCall, IdleTimeoutAndDump) {
  EXPECT_EQ(number("timeout", {}, {30}), 30);
  EXPECT_EQ(number("timeout", {}, {0}), 0);
  EXPECT_EQ(number("timeout_now", {}), 0);
  int old = Rfc_get_dump();
  // The builtin returns the previous setting: the first call gives back old, and the second
  // restores old and returns the 1 set in between.
  EXPECT_EQ(number("dump", {}, {1}), old);
  EXPECT_EQ(Rfc_get_dump(), 1);
  EXPECT_EQ(number("dump", {}, {old}), 1);
}

TEST_F(ModRfcCall, AddressesAndHosts) {
  // The builtins are compared with the C functions of the layer, since the address of this
  // endpoint differs from run to run.
  EXPECT_EQ(text("me"), Rfc_self_addr());
  EXPECT_EQ(number("port_of", {Rfc_self_addr()}), Rfc_get_addr_port(Rfc_self_addr()));
  // Names under .invalid are reserved and never resolve, so the lookup fails on any machine and
  // must give an empty text.
  EXPECT_EQ(text("unalias_host", {"no-such-host.invalid"}), "");
  flush();
  EXPECT_EQ(run("user", {"ann"}), 1);
  EXPECT_STREQ(Rfc_get_user(), "ann");
}

}  // namespace
