// The request runner: payload texts in, reply texts out, and the refusal of
// every malformed payload with an empty reply and a local message.
#include <string>

#include "tests/kiv/cbn_fixture.h"
#include "tests/support/capture.h"

using cbntest::CbnTest;

namespace {

struct served {
  int ok;
  std::string reply;  // "(none)" when no reply text was made
  std::string err;    // standard error
  std::vector<std::string> messages;
};

}  // namespace

class CbnRequest : public CbnTest {
 protected:
  served serve(const std::string& payload, bool check_pools = true) {
    served s;
    char* reply = nullptr;
    int32_t len = -1;
    int pools = mtx_get_stats().open_pools;
    Capture err(2);
    s.ok = exec_rfc_request(pool_, payload.data(), int32_t(payload.size()), &reply, &len);
    s.err = err.take();
    s.reply = reply ? std::string(reply, size_t(len)) : "(none)";
    if (!reply) {
      EXPECT_EQ(len, 0);
    }
    // Every path prints its messages and closes its pool.
    EXPECT_TRUE(emi_empty(0)) << payload;
    if (check_pools) {
      EXPECT_EQ(mtx_get_stats().open_pools, pools) << payload;
    }
    s.messages = cbntest::printed();
    cbntest::printed().clear();
    return s;
  }
};

TEST_F(CbnRequest, TableOfPayloadsAndReplies) {
  const std::string many_args = [] {
    std::string s = "0bcbn,add,-1,,";
    for (int i = 0; i < 21; i++) s += "a1";
    return s;
  }();
  const std::string long_names = "0bcbn" + std::string(150, 'm') + "," + std::string(60, 'f') + ",-1,,";
  const std::string long_module = "0b" + std::string(199, 'm') + ",f,-1,,";
  const std::string long_user = "0bcbn,add,-1," + std::string(100, 'u') + ",a1a2";
  struct {
    std::string payload;
    int ok;
    std::string reply;
    std::string err;      // expected in standard error ("" for nothing)
    std::string message;  // expected in a printed message ("" for none)
  } cases[] = {
      // Calls that run.
      {"0bcbn,add,-1,,a3a4", 1, "a7", "", ""},
      {"0bcbn,add,-1,,a-5a2", 1, "a-3", "", ""},
      {"0pcbn,add,-1,,a3a4", 1, "oa7", "", ""},          // generic: the value's own type
      {"1bcbn,add,-1,,a3a4", 1, "(none)", "", ""},       // no-result flag
      {"0rcbn,noop,-1,,", 1, "(none)", "", ""},          // void
      {"0mcbn,echo,-1,,l8,hi there", 1, "l8,hi there", "", ""},
      {"0bcbn,seven,0,,", 1, "a7", "", ""},
      {"0bcbn,add,obsolete,,a1a1", 1, "a2", "Warning -- obsolete RFC protocol detected (cbn:add)!!\n", ""},
      // Unknown names count as served, with an empty reply.
      {"0bnope,add,-1,,", 1, "(none)", "Module not found: nope.\n", ""},
      {"0bcbn,nosuch,-1,,", 1, "(none)", "Function not found: cbn:nosuch.\n", ""},
      {std::string("0bn\x01pe,f,-1,,"), 1, "(none)", "Module not found: n\\x01pe.\n", ""},
      // The call fails: not exported, or the result is not of the asked type.
      {"0bcbn,hidden,-1,,", 0, "(none)", "", "Unknown function name"},
      {"0mcbn,add,-1,,a3a4", 0, "(none)", "", "result of cbn:add is integer, not the requested type"},
      // Malformed payloads.
      {"", 0, "(none)", "", "payload too short"},
      {"2bcbn,add,-1,,a1a2", 0, "(none)", "", "bad result flag"},
      {"0zcbn,add,-1,,a1a2", 0, "(none)", "", "bad result type letter"},
      {"0acbn,add,-1,,a1a2", 0, "(none)", "", "bad result type letter"},  // type 0
      {"0scbn,add,-1,,a1a2", 0, "(none)", "", "bad result type letter"},  // pointer
      {"0bcbn", 0, "(none)", "", "no module field"},
      {"0bcbn,add", 0, "(none)", "", "no function field"},
      {"0bcbn,add,-1", 0, "(none)", "", "no privilege field"},
      {"0bcbn,add,-1,", 0, "(none)", "", "no user field"},
      {std::string("0bcbn,ad\0d,-1,,", 15), 0, "(none)", "", "NUL in the function field"},
      {long_module, 0, "(none)", "", "module field too long"},
      {long_names, 0, "(none)", "", "names too long"},
      {long_user, 0, "(none)", "", "user field too long"},
      {"0bcbn,add,-1,,a1zz", 0, "(none)", "", "illegal string representation of Kivran data"},
      {many_args, 0, "(none)", "", "extra function arguments"},
      // Arguments checked against the parameters.
      {"0bcbn,add,-1,,a3", 0, "(none)", "", "missing function arguments"},
      {"0bcbn,add,-1,,a1a2a3", 0, "(none)", "", "extra function arguments"},
      {"0bcbn,take_enum,-1,,l1,a", 0, "(none)", "", "illegal function argument conversion"},
      {"0bcbn,take_bindsite,-1,,l1,a", 0, "(none)", "", "illegal function argument conversion"},
      {"0bcbn,take_array,-1,,l1,a", 0, "(none)", "", "illegal function argument conversion"},
      {"0bcbn,take_table,-1,,l1,a", 0, "(none)", "", "illegal function argument conversion"},
      {"0bcbn,take_comp,-1,,l1,a", 0, "(none)", "", "illegal function argument conversion"},
      // The next request is served.
      {"0bcbn,add,-1,,a3a4", 1, "a7", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.payload);
    serve(c.payload, false);  // the first run loads segments and links for good
    served s = serve(c.payload);
    EXPECT_EQ(s.ok, c.ok);
    EXPECT_EQ(s.reply, c.reply);
    EXPECT_EQ(s.err, c.err);
    if (c.message.empty()) {
      EXPECT_TRUE(s.messages.empty()) << (s.messages.empty() ? "" : s.messages[0]);
    } else {
      bool found = false;
      for (const std::string& m : s.messages) found = found || m.find(c.message) != std::string::npos;
      EXPECT_TRUE(found) << (s.messages.empty() ? "(no message)" : s.messages[0]);
    }
  }
}

TEST_F(CbnRequest, TwentyArgumentsAreAccepted) {
  std::string payload = "0bcbn,last_of_20,-1,,";
  for (int i = 1; i <= 20; i++) payload += "a" + std::to_string(i);
  served s = serve(payload);
  EXPECT_EQ(s.ok, 1);
  EXPECT_EQ(s.reply, "a20");
}

// The session of a serving process that set a ceiling and a user.
namespace {
int32_t g_active = 0;
int g_touched = 0;
int32_t get_active() { return g_active; }
void set_active(int32_t p) { g_active = p; }
int ceiling(int32_t* c) {
  *c = 0x0F;
  return 1;
}
const char* user() { return "alice"; }
int stamp_set() { return 1; }
void touch(time_t) { g_touched++; }
const char* own() { return "host:1:127.0.0.1"; }
const rfcreq_session k_session = {get_active, set_active, ceiling, user, stamp_set, touch, own, nullptr};
}  // namespace

TEST_F(CbnRequest, PrivilegeIsBoundByTheCeiling) {
  rfcreq_set_session(&k_session);
  struct {
    const char* priv;
    int32_t active;
  } cases[] = {{"255", 0x0F}, {"-1", 0x0F}, {"6", 6}, {"16", 0}};
  for (const auto& c : cases) {
    g_active = 12345;
    served s = serve(std::string("0bcbn,seven,") + c.priv + ",alice,");
    EXPECT_EQ(s.reply, "a7") << c.priv;
    EXPECT_EQ(g_active, c.active) << c.priv;
  }
  EXPECT_EQ(g_touched, 4);  // the inactivity stamp moves with each request
}

TEST_F(CbnRequest, WithoutCeilingThePayloadPrivilegeHolds) {
  served s = serve("0bcbn,seven,255,,");
  EXPECT_EQ(s.reply, "a7");
  EXPECT_EQ(rfcreq_active_privilege(), 255);
  s = serve("0bcbn,seven,-1,someone,");  // no session user: any user field
  EXPECT_EQ(rfcreq_active_privilege(), -1);
  EXPECT_EQ(s.reply, "a7");
}

TEST_F(CbnRequest, AnotherUserIsRefused) {
  rfcreq_set_session(&k_session);
  g_active = 3;
  served s = serve("0bcbn,seven,1,mallory,");
  EXPECT_EQ(s.ok, 0);
  EXPECT_EQ(g_active, 3);  // a refused request changes nothing
  EXPECT_EQ(s.reply, "(none)");
  ASSERT_FALSE(s.messages.empty());
  EXPECT_NE(s.messages[0].find("user mallory is not the session's user"), std::string::npos);
  s = serve("0bcbn,seven,1,,");  // an empty user field is the session's
  EXPECT_EQ(s.reply, "a7");
}

TEST_F(CbnRequest, ReplyLivesInTheCallersPool) {
  char* reply = nullptr;
  int32_t len = 0;
  std::string payload = "0mcbn,echo,-1,,l3,abc";
  ASSERT_EQ(exec_rfc_request(pool_, payload.data(), int32_t(payload.size()), &reply, &len), 1);
  EXPECT_TRUE(mtx_has_block(pool_, reply));
  EXPECT_STREQ(reply, "l3,abc");
  EXPECT_EQ(len, 6);
}

TEST(CbnParse, PrefixMatchesWhatTheParserReads) {
  mtxid pool = mtx_open();
  rfcreq_set_active_privilege(42);
  char* p = rfcreq_call_prefix(pool, 1, BT_VOID, "mod", "fn");
  EXPECT_STREQ(p, "1rmod,fn,42,,");
  rfcreq_fields f;
  ASSERT_EQ(rfcreq_parse(p, int32_t(strlen(p)), &f), 1);
  EXPECT_EQ(f.noresult, 1);
  EXPECT_EQ(f.result_bt, BT_VOID);
  EXPECT_STREQ(f.module, "mod");
  EXPECT_STREQ(f.func, "fn");
  EXPECT_STREQ(f.priv, "42");
  EXPECT_STREQ(f.user, "");
  EXPECT_EQ(f.args_len, 0);
  mtx_close(pool);
}
