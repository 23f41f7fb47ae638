// The router client against our router, with real processes on loopback:
// registering, locating, attributes, the host table, tokens, posts, and
// typed calls.
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "crfc/crfc.h"
#include "crfc/kivrfc.h"
#include "crfc/kivrfc_posts.h"
#include "emi/emi.h"
#include "javahelper/jh_token.h"
#include "kiv/dval.h"
#include "kiv/rfc/rfc.h"
#include "kiv/rfc/rfc_seam.h"
#include "platform/dbutils.h"
#include "platform/posts.h"
#include "tests/support/child_lines.h"
#include "tests/support/sandbox.h"
#include "util/mtx.h"

namespace {

// A native program on loopback with a server child.
class LoopbackTest : public Sandbox {
 protected:
  void SetUp() override {
    Sandbox::SetUp();
    // The remote-call layer keeps its state for the whole process, so what an earlier test left
    // there is dropped before the loopback settings are made.
    crfc_reset_for_tests();
    setenv("ZEP_IP_ALT", "127.0.0.1", 1);
    rfc_set_bind_loopback(true);
  }
};

class RouterTest : public LoopbackTest {
 protected:
  void SetUp() override {
    LoopbackTest::SetUp();
    router_ = std::make_unique<ChildLines>(std::vector<std::string>{
        ZEP_ROUTER_PROG, "-home", home_, "-loopback", "-seconds", "60", "-help-url",
        "http://helpsrv:8123"});
    // Reading the address from the router's output also waits for the router to be up. An empty
    // text means that it never reported one, and the test ends here.
    router_addr_ = router_->after("address ");
    ASSERT_FALSE(router_addr_.empty());
    // Comes after the router's start, so that the address file is read afresh and gives this
    // router's address, not one from an earlier test.
    kivrfc_reset();
  }
  // A second process registered under the name; its address.
  std::string start_client(const char* name) {
    // The new process is owned by clients_ and lives as long as its entry there; clearing the
    // vector ends it. The caller must check the returned address, which is empty if the client
    // never registered.
    clients_.push_back(std::make_unique<ChildLines>(
        std::vector<std::string>{test_prog("router_client"), name, "60"}));
    return clients_.back()->after("registered ");
  }
  // Kept as a member because a kivrfc_proc holds only pointers: the text has to outlive the call
  // that is given pid_.c_str().
  std::string pid_ = std::to_string(getpid());
  std::unique_ptr<ChildLines> router_;
  std::vector<std::unique_ptr<ChildLines>> clients_;
  std::string router_addr_;
};

std::string value_of(kivrfc_pair** list, const char* name) {
  for (kivrfc_pair** p = list; p && *p; p++)
    if (strcmp((*p)->name, name) == 0) return (*p)->value;
  return "<none>";
}

// True once the router finds no such process (within two seconds).
bool left_registry(const kivrfc_proc& proc) {
  // 100 tries with pauses of 20000 microseconds make the two seconds. Only an empty list counts as
  // gone; a null answer means that the call failed, and the loop goes on. The caller must already
  // be connected to the router.
  for (int i = 0; i < 100; i++) {
    char** found = kivrfc_locate(&proc);
    if (found && !found[0]) return true;
    usleep(20000);
  }
  return false;
}

TEST_F(RouterTest, RegisterLocateAndReadAttributes) {
  std::string alpha = start_client("alpha");
  ASSERT_FALSE(alpha.empty());
  kivrfc_proc me = {"beta", "tester", pid_.c_str(), nullptr};
  ASSERT_EQ(kivrfc_init(&me), 1);
  EXPECT_STREQ(kivrfc_router_addr(), router_addr_.c_str());
  EXPECT_NE(kivrfc_router_connected(), 0);

  // A null field sets no condition, so this asks for the process name alone.
  kivrfc_proc wanted = {"alpha", nullptr, nullptr, nullptr};
  char** found = kivrfc_locate(&wanted);
  ASSERT_NE(found, nullptr);
  ASSERT_NE(found[0], nullptr);
  EXPECT_EQ(found[0], alpha);
  EXPECT_EQ(found[1], nullptr);

  kivrfc_pair** attrs = kivrfc_attributes(found[0]);
  ASSERT_NE(attrs, nullptr);
  EXPECT_EQ(value_of(attrs, "role"), "worker");
  EXPECT_EQ(value_of(attrs, "process"), "alpha");
  EXPECT_EQ(value_of(attrs, "user"), "tester");
  EXPECT_NE(value_of(attrs, "pid"), "<none>");

  // Both processes have user tester; then one does.
  kivrfc_proc testers = {nullptr, "tester", nullptr, nullptr};
  // The answer is a list of attribute lists, one per process, ended by a null pointer. Two entries
  // are expected here: this process, registered as beta, and the client alpha.
  kivrfc_pair*** all = kivrfc_query_all(&testers);
  ASSERT_NE(all, nullptr);
  ASSERT_NE(all[0], nullptr);
  ASSERT_NE(all[1], nullptr);
  EXPECT_EQ(all[2], nullptr);
  all = kivrfc_query_all(&wanted);
  ASSERT_NE(all, nullptr);
  ASSERT_NE(all[0], nullptr);
  EXPECT_EQ(value_of(all[0], "process"), "alpha");
  EXPECT_EQ(all[1], nullptr);

  // Own attributes change; nobody matches a process that is not there.
  const kivrfc_pair more[] = {{"state", "busy"}, {nullptr, nullptr}};
  // Only the attribute list is filled in: the call adds to this process's own entry, which is then
  // read back through its own address.
  kivrfc_proc add = {nullptr, nullptr, nullptr, more};
  EXPECT_EQ(add_new_attrs_new(&add), 1);
  EXPECT_EQ(value_of(kivrfc_attributes(kivrfc_self_addr()), "state"), "busy");
  const char* gone[] = {"state", nullptr};
  EXPECT_EQ(delete_attrs(gone), 1);
  EXPECT_EQ(value_of(kivrfc_attributes(kivrfc_self_addr()), "state"), "<none>");
  kivrfc_proc nobody = {"gamma", nullptr, nullptr, nullptr};
  found = kivrfc_locate(&nobody);
  // Finding nobody is a success: the list is there and empty. A null list is kept for a call that
  // failed, as when there is no router address.
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found[0], nullptr);
  all = kivrfc_query_all(&nobody);
  ASSERT_NE(all, nullptr);
  EXPECT_EQ(all[0], nullptr);

  EXPECT_NE(kivrfc_check_router(-1), 0);
  EXPECT_EQ(kivrfc_router_disconnect(), 1);
  EXPECT_EQ(kivrfc_router_connected(), 0);
}

TEST_F(RouterTest, ProcessLeavesTheRegistryWithItsConnection) {
  ASSERT_FALSE(start_client("alpha").empty());
  ASSERT_EQ(kivrfc_init(nullptr), 1);
  ASSERT_EQ(kivrfc_connect_register(nullptr), 1);
  kivrfc_proc wanted = {"alpha", nullptr, nullptr, nullptr};
  ASSERT_NE(kivrfc_locate(&wanted)[0], nullptr);
  clients_.clear();  // killed
  // The router learns of the killed client only when its connection breaks, which takes a moment,
  // so the test polls instead of asking once.
  EXPECT_TRUE(left_registry(wanted));
}

TEST_F(RouterTest, TrustedClientTokens) {
  ASSERT_TRUE(jh_token_make_secret(jh_token_secret_path(home_)));
  std::string secret, why;
  ASSERT_TRUE(jh_token_read_secret(jh_token_secret_path(home_), secret, why)) << why;
  ASSERT_EQ(kivrfc_init(nullptr), 1);
  ASSERT_EQ(kivrfc_connect_register(nullptr), 1);
  // The time is taken once, so that the good and the forged token carry the same one and differ by
  // their secret alone.
  int64_t now = time(nullptr);
  std::string good = jh_token_make(secret, "ann", now);
  std::string forged = jh_token_make(std::string(64, '0'), "ann", now);
  // Same user and same secret as the good token, but made 3600 seconds in the past, so that its
  // age alone must make it fail.
  std::string expired = jh_token_make(secret, "ann", now - 3600);
  struct Case {
    std::string user, token;
    int ok;
  } cases[] = {
      {"ann", good, 1},          {"bob", good, 0},     {"ann", forged, 0},
      {"ann", expired, 0},       {"ann", "TrustedClient:ann", 0},
      {"ann", good.substr(1), 0},  // no prefix: not even asked
  };
  // The user is passed beside the token and has to be the one it was made for: the good token of
  // ann fails for bob.
  for (const Case& c : cases)
    EXPECT_EQ(kivrfc_verify_trusted_client_token("", c.user.c_str(), c.token.c_str()), c.ok)
        << c.token;
}

TEST_F(RouterTest, PostsWrittenAndReadBack) {
  kivrfc_install_posts();
  EXPECT_EQ(Post_Message("greeting", "hello there", 3), 1);
  EXPECT_EQ(kivrfc_router_connected(), 0);  // the posts close what they open
  char buf[64];
  // The size goes in as the room in the buffer and comes back as the room needed, with the
  // terminating zero: "hello there" has 11 characters, so 12.
  size_t size = sizeof buf;
  EXPECT_EQ(Post_GetMessage("greeting", buf, &size, 1), 1);
  EXPECT_STREQ(buf, "hello there");
  EXPECT_EQ(size, 12u);
  char small[4] = "xyz";
  size = sizeof small;
  // With room for 4 bytes the read fails and leaves the buffer as it was, but still sets the size
  // to 12, so a caller can get a larger buffer and ask again.
  EXPECT_EQ(Post_GetMessage("greeting", small, &size, 1), 0);
  EXPECT_EQ(size, 12u);
  EXPECT_STREQ(small, "xyz");
  EXPECT_EQ(Post_DelMessage("greeting", 1), 1);
  // Starts with some text to show that the call empties it: reading a deleted message succeeds and
  // gives an empty text.
  std::string text = "x";
  EXPECT_TRUE(Post_GetText("greeting", 1, text));
  EXPECT_EQ(text, "");
  std::string url;
  EXPECT_TRUE(Post_GetRouter()->get_help_url(url));
  EXPECT_EQ(url, "http://helpsrv:8123");
}

// The default server's URL names this host as the remote-call layer knows
// it, and the help port the router gives.
TEST_F(RouterTest, DefaultServerFromTheRouter) {
  kivrfc_install_posts();
  ASSERT_EQ(kivrfc_init(nullptr), 1);
  char url[256];
  ASSERT_EQ(dbutils_getDefaultServer(url, sizeof url), 0);
  // Only the port 8123 comes from the help URL that the router was started with; its host,
  // helpsrv, is replaced by this machine's name.
  EXPECT_EQ(std::string(url), "http://" + std::string(Rfc_host_name()) + ":8123");
}

TEST_F(RouterTest, HostTableQueriedAsATemporaryProcess) {
  ASSERT_FALSE(start_client("zep_ess").empty());
  ASSERT_FALSE(start_client("alpha").empty());
  kivrfc_install_posts();
  std::vector<Post_Attrs> hosts;
  ASSERT_TRUE(Post_GetRouter()->query_hosts(hosts));
  // Two clients are registered, but only zep_ess counts as a host; alpha must not show up.
  ASSERT_EQ(hosts.size(), 1u);
  bool named = false;
  for (const auto& [name, value] : hosts[0]) named = named || (name == "process" && value == "zep_ess");
  EXPECT_TRUE(named);
  EXPECT_EQ(kivrfc_router_connected(), 0);
  // The temporary registration went with the connection.
  ASSERT_EQ(kivrfc_connect_register(nullptr), 1);
  kivrfc_proc seng = {"zep_seng", nullptr, nullptr, nullptr};
  // zep_seng is the name under which the query registered itself. It may take the router a moment
  // to drop it after the connection closes, hence the polling.
  EXPECT_TRUE(left_registry(seng));
}

TEST_F(RouterTest, NoRouterAddressNoCall) {
  // The router is still running; only its address is gone. The reset after it is needed because
  // the address may have been read before.
  unlink(host("home/etc/_router.adr").c_str());
  kivrfc_reset();
  kivrfc_proc me = {"beta", nullptr, nullptr, nullptr};
  EXPECT_EQ(kivrfc_init(&me), 0);
  EXPECT_EQ(kivrfc_locate(&me), nullptr);
  EXPECT_EQ(kivrfc_attributes("x"), nullptr);
  kivrfc_install_posts();
  EXPECT_EQ(Post_Message("a", "b", 3), 0);
}

// --- Typed calls --------------------------------------------------------------

class TypedCall : public LoopbackTest {
 protected:
  void SetUp() override {
    LoopbackTest::SetUp();
    echo_ = std::make_unique<ChildLines>(
        std::vector<std::string>{test_prog("test_engine"), "-serve", "60"});
    addr_ = echo_->after("address ");
    ASSERT_FALSE(addr_.empty());
    ASSERT_EQ(crfc_init(), 1);
    // The tests of this class call over this connection, so each of them needs both the init and
    // the connect to have worked.
    ASSERT_EQ(crfc_connect(addr_.c_str(), nullptr, nullptr), 1);
  }
  std::unique_ptr<ChildLines> echo_;
  std::string addr_;
};

TEST_F(TypedCall, ArgumentsAndResultsByType) {
  const char* a = addr_.c_str();
  int32_t i = 0;
  // After the function name come pairs of type and value, and BT_VOID ends them. The compiler
  // cannot check a variable argument list, so each result pointer and value must fit the type
  // named before it.
  EXPECT_EQ(crfc_call_by_name(a, BT_INTEGER, &i, "m", "f", BT_INTEGER, -42, BT_VOID, 0), 1);
  EXPECT_EQ(i, -42);
  EXPECT_EQ(crfc_call_by_name(a, BT_BOOLEAN, &i, "m", "f", BT_BOOLEAN, 1, BT_VOID, 0), 1);
  EXPECT_EQ(i, 1);
  EXPECT_EQ(crfc_call_by_name(a, BT_TIME, &i, "m", "f", BT_TIME, 86400, BT_VOID, 0), 1);
  EXPECT_EQ(i, 86400);
  double d = 0;
  EXPECT_EQ(crfc_call_by_name(a, BT_FLOAT, &d, "m", "f", BT_FLOAT, 2.5, BT_VOID, 0), 1);
  EXPECT_EQ(d, 2.5);
  // Two arguments: the first comes back.
  char* s = nullptr;
  EXPECT_EQ(crfc_call_by_name(a, BT_STRING, &s, "m", "f", BT_STRING, "tab\there", BT_INTEGER, 7,
                              BT_VOID, 0),
            1);
  EXPECT_STREQ(s, "tab\there");
  const char* list[] = {"one", "", "three", nullptr};
  char** out = nullptr;
  EXPECT_EQ(crfc_call_by_name(a, BT_ARRAY, BT_STRING, &out, "m", "f", BT_ARRAY, BT_STRING, list,
                              BT_VOID, 0),
            1);
  ASSERT_NE(out, nullptr);
  EXPECT_STREQ(out[0], "one");
  EXPECT_STREQ(out[1], "");
  EXPECT_STREQ(out[2], "three");
  EXPECT_EQ(out[3], nullptr);
  // No count is asked for here, so the end shows only by the 0 after the last element: 5, -6, 0.
  // An array that may hold a 0 itself needs the form with a count.
  int32_t* ints = nullptr;
  EXPECT_EQ(crfc_call_by_name(a, BT_ARRAY, BT_INTEGER, &ints, "m", "ints", BT_VOID, 0), 1);
  ASSERT_NE(ints, nullptr);
  EXPECT_EQ(ints[0], 5);
  EXPECT_EQ(ints[1], -6);
  EXPECT_EQ(ints[2], 0);
  // The elements of a float array are of type float, while a single BT_FLOAT result above is
  // written to a double. The count goes between the result pointer and the module name.
  float* floats = nullptr;
  int32_t count = 0;
  EXPECT_EQ(crfc_call_by_name(a, BT_ARRAY, BT_FLOAT, &floats, &count, "m", "floats", BT_VOID, 0),
            1);
  ASSERT_EQ(count, 2);
  EXPECT_EQ(floats[0], 1.5f);
  EXPECT_EQ(floats[1], -2.25f);
  // A one-way call: nothing to wait for.
  EXPECT_EQ(crfc_call_by_name(a, BT_VOID, "m", "f", BT_INTEGER, 1, BT_VOID, 0), 1);
}

TEST_F(TypedCall, AnotherTypeThanAskedFails) {
  int32_t i = 5;
  // The echoed text "12" is not turned into a number: a reply of another type than the one asked
  // for makes the call fail.
  EXPECT_EQ(crfc_call_by_name(addr_.c_str(), BT_INTEGER, &i, "m", "f", BT_STRING, "12", BT_VOID, 0),
            0);
  char* s = nullptr;
  EXPECT_EQ(crfc_call_by_name(addr_.c_str(), BT_STRING, &s, "m", "f", BT_VOID, 0), 0);  // no reply
  emi_clear(0);
}

TEST_F(TypedCall, ATextResultLastsUntilTheNextCall) {
  char* s = nullptr;
  ASSERT_EQ(crfc_call_by_name(addr_.c_str(), BT_STRING, &s, "m", "f", BT_STRING, "kept", BT_VOID, 0),
            1);
  // The old pointer is good only up to the next call, so it is compared now and not touched again;
  // a caller that needs the text longer has to copy it.
  char* first = s;
  EXPECT_STREQ(first, "kept");
  ASSERT_EQ(crfc_call_by_name(addr_.c_str(), BT_STRING, &s, "m", "f", BT_STRING, "next", BT_VOID, 0),
            1);
  EXPECT_STREQ(s, "next");
}

// --- Replies of another shape -------------------------------------------------

const char* g_reply_text = "";

// Answers every call with g_reply_text as the reply's value.
int reply_with_text(mtxid pool, const char*, int32_t, char** reply, int32_t* reply_len) {
  // The copy takes n + 1 bytes to keep the terminating zero, but the length reported is n. The
  // copy belongs to the pool handed in, so the handler frees nothing.
  size_t n = strlen(g_reply_text);
  *reply = static_cast<char*>(mtx_copy(pool, g_reply_text, n + 1));
  *reply_len = int32_t(n);
  return *reply != nullptr;
}

TEST_F(LoopbackTest, AnArrayOfArraysForTextsFailsWithAMessage) {
  ASSERT_EQ(crfc_init(), 1);
  Rfc_set_request_handler(reply_with_text);
  char** out = nullptr;
  g_reply_text = "m3,1Ll1,al1,b";
  // The address "self" leads to the handler set above, so the reply can be given any shape without
  // a second process.
  ASSERT_EQ(crfc_call_by_name("self", BT_ARRAY, BT_STRING, &out, "m", "f", BT_VOID, 0), 1);
  ASSERT_NE(out, nullptr);
  EXPECT_STREQ(out[0], "a");
  EXPECT_STREQ(out[1], "b");
  EXPECT_EQ(out[2], nullptr);
  // Emptied so that the 4301 checked below can only come from the second call.
  emi_clear(0);
  g_reply_text = "m3,1MAm3,1Aa1a2m2,1Aa3";
  EXPECT_EQ(crfc_call_by_name("self", BT_ARRAY, BT_STRING, &out, "m", "f", BT_VOID, 0), 0);
  EXPECT_EQ(emi_top(0), 4301);
  emi_clear(0);
}

}  // namespace
