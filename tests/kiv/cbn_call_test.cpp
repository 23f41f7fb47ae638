// Typed calls by name from native code, local calls with an argument
// array, and the by-name remote calls through the loopback port.
#include <string>

#include "kiv/exec.h"
#include "kiv/dary.h"
#include "kiv/dstr.h"
#include "kiv/dutl.h"
#include "tests/kiv/cbn_fixture.h"

using cbntest::CbnTest;
using cbntest::loop_calls;

// Checks the ways native code calls a function of a loaded module by name: typed calls with a
// variable argument list, local calls with an array of arguments, and remote calls. The remote
// tests install the loopback port, which records each request and then runs it in this process, so
// both the payload text and its effect can be checked. Argument arrays are built from encoded
// texts, where a3 is the integer 3. Messages are drained with flush() after a failure, so that the
// next check sees only its own.
class CbnCall : public CbnTest {
 protected:
  // A generic cell holding an array of the values whose texts are given.
  dval generic_args(std::vector<const char*> texts) {
    dval ary{};
    // The count is passed separately, so an empty list makes an array of no arguments. The check
    // is an EXPECT because an ASSERT cannot be used in a function that returns a value.
    EXPECT_EQ(dutl_strary2generic(pool_, texts.data(), int32_t(texts.size()), &ary), 1);
    dval_set_generic(&ary, 1);
    return ary;
  }
};

TEST_F(CbnCall, ScalarAndTextResults) {
  int32_t sum = 0;
  // The result type and the address for the result come first, then module and function, then
  // pairs of type and value. BT_VOID ends the list and must not be left out, since the callee
  // cannot know how many arguments follow.
  ASSERT_EQ(interp_call_by_name(pool_, BT_INTEGER, &sum, "cbn", "add", BT_INTEGER, 3, BT_INTEGER, 4,
                                BT_VOID),
            1);
  EXPECT_EQ(sum, 7);

  char* text = nullptr;
  ASSERT_EQ(interp_call_by_name(pool_, BT_STRING, &text, "cbn", "echo", BT_STRING, "hello", BT_VOID), 1);
  EXPECT_STREQ(text, "hello");
  EXPECT_TRUE(mtx_has_block(pool_, text));  // a copy in the caller's pool

  // A void result has no address: the module name follows the type directly.
  ASSERT_EQ(interp_call_by_name(pool_, BT_VOID, "cbn", "noop", BT_VOID), 1);
  EXPECT_TRUE(flush().empty());
}

TEST_F(CbnCall, GenericArgumentIsCopied) {
  dval v{};
  dval_set(&v, BT_INTEGER, INIT, MTXID_BAD, int32_t(40));
  int32_t sum = 0;
  // A generic argument is passed as the address of its cell, not as a plain value.
  ASSERT_EQ(interp_call_by_name(pool_, BT_INTEGER, &sum, "cbn", "add", BT_GENERIC, &v, BT_INTEGER, 2,
                                BT_VOID),
            1);
  EXPECT_EQ(sum, 42);
}

TEST_F(CbnCall, ArraysBothWays) {
  // Integer arrays carry no count: the 0 ends them, and the returned array ends the same way.
  const int32_t ints[] = {5, 6, 7, 0};
  int32_t* got = nullptr;
  ASSERT_EQ(interp_call_by_name(pool_, BT_ARRAY, BT_INTEGER, &got, "cbn", "echo_ints", BT_ARRAY,
                                BT_INTEGER, ints, BT_VOID),
            1);
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(got[0], 5);
  EXPECT_EQ(got[2], 7);
  EXPECT_EQ(got[3], 0);

  // String arrays end with a null pointer instead.
  const char* texts[] = {"a", "bc", nullptr};
  char** strs = nullptr;
  ASSERT_EQ(interp_call_by_name(pool_, BT_ARRAY, BT_STRING, &strs, "cbn", "echo_strs", BT_ARRAY,
                                BT_STRING, texts, BT_VOID),
            1);
  ASSERT_NE(strs, nullptr);
  EXPECT_STREQ(strs[0], "a");
  EXPECT_STREQ(strs[1], "bc");
  EXPECT_EQ(strs[2], nullptr);

  // Float arrays carry their count, so a 0.0 element is kept.
  const float flts[] = {1.5f, 0.0f, -2.0f};
  float* fgot = nullptr;
  // Starts at a value no array can have, so a count that was not written shows up.
  int32_t fcount = -1;
  // The count's place differs by direction: for the result its address follows the array's
  // address, for an argument the count comes before the pointer.
  ASSERT_EQ(interp_call_by_name(pool_, BT_ARRAY, BT_FLOAT, &fgot, &fcount, "cbn", "echo_flts", BT_ARRAY,
                                BT_FLOAT, 3, flts, BT_VOID),
            1);
  ASSERT_EQ(fcount, 3);
  EXPECT_EQ(fgot[0], 1.5f);
  EXPECT_EQ(fgot[1], 0.0f);
  EXPECT_EQ(fgot[2], -2.0f);
}

TEST_F(CbnCall, FailuresAndTheirMessages) {
  int32_t v = 0;
  int pools = mtx_get_stats().open_pools;
  // A result of another type fails without a message.
  EXPECT_EQ(interp_call_by_name(pool_, BT_INTEGER, &v, "cbn", "echo", BT_STRING, "x", BT_VOID), 0);
  EXPECT_TRUE(flush().empty());
  EXPECT_EQ(interp_call_by_name(pool_, BT_INTEGER, &v, "nomod", "f", BT_VOID), 0);
  std::vector<std::string> lines = flush();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "2:unknown module name: nomod");
  EXPECT_EQ(mtx_get_stats().open_pools, pools);  // the scratch pool closes on failure too
}

TEST_F(CbnCall, LocalCallWritesTheTextForm) {
  dval args = generic_args({"a3", "a4"});
  const char* r = interp_call_local("cbn", "add", &args);
  ASSERT_NE(r, nullptr);
  EXPECT_STREQ(r, "a7");
  dval none = generic_args({});
  // A void function gives an empty text, while a failed call gives null, so the two can be told
  // apart.
  EXPECT_STREQ(interp_call_local("cbn", "noop", &none), "");
  // Checked arguments: one too many, one too few.
  dval three = generic_args({"a1", "a2", "a3"});
  EXPECT_EQ(interp_call_local("cbn", "add", &three), nullptr);
  EXPECT_EQ(flush().at(0), "2:extra function arguments");
  dval one = generic_args({"a1"});
  EXPECT_EQ(interp_call_local("cbn", "add", &one), nullptr);
  EXPECT_EQ(flush().at(0), "2:missing function arguments");
  // Not a generic array.
  dval plain{};
  dval_set(&plain, BT_INTEGER, INIT, MTXID_BAD, int32_t(1));
  EXPECT_EQ(interp_call_local("cbn", "add", &plain), nullptr);
  EXPECT_EQ(flush().at(0), "2:illegal function argument conversion");
}

TEST_F(CbnCall, RemoteCallByName2LocalOrThroughTheLayer) {
  exec_set_rfc_port(cbntest::loop_port());
  dval args = generic_args({"a3", "a4"});
  // Time-out 0 and no address: run here, the layer is not used.
  EXPECT_STREQ(interp_rfc_call_by_name2("", "cbn", "add", &args, 0), "a7");
  EXPECT_TRUE(loop_calls().empty());
  // "self" with a time-out goes through the layer with a generic result.
  EXPECT_STREQ(interp_rfc_call_by_name2("self", "cbn", "add", &args, 5), "oa7");
  ASSERT_EQ(loop_calls().size(), 1u);
  EXPECT_EQ(loop_calls()[0].address, "self");
  EXPECT_EQ(loop_calls()[0].timeout, 5);
  // In order: 0 for a reply wanted, p for a generic result, module, function, privilege, an empty
  // user, then the argument texts with nothing between them.
  EXPECT_EQ(loop_calls()[0].payload, "0pcbn,add,-1,,a3a4");
  // The argument cell is still generic after both calls, so the caller can use it again.
  EXPECT_TRUE(dval_is_generic(&args));
}

TEST_F(CbnCall, OneWayRemoteCallByName) {
  exec_set_rfc_port(cbntest::loop_port());
  dval a{}, b{};
  dval_set(&a, BT_INTEGER, INIT, MTXID_BAD, int32_t(5));
  dval_set(&b, BT_INTEGER, INIT, MTXID_BAD, int32_t(6));
  ASSERT_EQ(interp_rfc_call_by_name("self", "cbn", "record", &a, &b), 1);
  ASSERT_EQ(loop_calls().size(), 1u);
  EXPECT_EQ(loop_calls()[0].timeout, -1);
  // The leading 1 says that no result is wanted and r stands for void.
  EXPECT_EQ(loop_calls()[0].payload, "1rcbn,record,-1,,a5a6");
  // The loopback has run the request before the call returns, so its effect can be read at once.
  EXPECT_EQ(get("get_a"), 5);
  EXPECT_EQ(get("get_b"), 6);
}

TEST_F(CbnCall, WithoutTheLayerOnlyThisProcessIsReached) {
  dval a{};
  dval_set(&a, BT_INTEGER, INIT, MTXID_BAD, int32_t(1));
  // No port is installed in this test, yet self is served directly. Another address fails with a
  // message, and the hit count stays at 1.
  EXPECT_EQ(interp_rfc_call_by_name("self", "cbn", "record", &a, &a), 1);
  EXPECT_EQ(get("get_hits"), 1);
  EXPECT_EQ(interp_rfc_call_by_name("otherhost:5000:10.0.0.1", "cbn", "record", &a, &a), 0);
  EXPECT_NE(flush().at(0).find("no remote-call layer"), std::string::npos);
  EXPECT_EQ(get("get_hits"), 1);
}
