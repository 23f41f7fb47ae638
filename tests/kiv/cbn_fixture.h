// Shared set-up of the call-by-name, request-runner and callback tests: the
// process's object set loaded from the assembled test library
// (ZEP_CBN_TEST_LIB, from listings/cbn_calls.kvs), the typed operators, a
// pool per test, the printed messages collected, and a loopback remote-call
// port that hands every payload text straight to the request runner.
#pragma once
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "emi/emi.h"
#include "tests/kiv/emi_lines.h"
#include "kiv.obj/oset.h"
#include "kiv/interp.h"
#include "kiv/rfcreq.h"
#include "kiv/exec.h"
#include "tests/kiv/lib_fixture.h"
#include "util/mtx.h"

namespace cbntest {

using emilines::printed;

// The loopback port: what it was asked, and a hook run before each call.
struct loop_call {
  std::string address;
  int timeout;
  std::string payload;
};
inline std::vector<loop_call>& loop_calls() {
  static std::vector<loop_call> calls;
  return calls;
}
inline std::function<void()>& loop_hook() {
  static std::function<void()> hook;
  return hook;
}

const exec_rfc_port* loop_port();

inline char* loop_prefix(mtxid pool, int oneway, int bt, const char* m, const char* f) {
  exec_set_rfc_port(nullptr);  // the runner's own prefix, with the session's values
  char* p = rfcreq_call_prefix(pool, oneway, bt, m, f);
  exec_set_rfc_port(loop_port());
  return p;
}
inline int loop_call_fn(mtxid pool, const char* address, int timeout, const char* payload,
                        int32_t len, char** reply, int32_t* reply_len) {
  loop_calls().push_back({address, timeout, std::string(payload, size_t(len))});
  if (loop_hook()) loop_hook()();
  char* r = nullptr;
  int32_t rl = 0;
  int ok = exec_rfc_request(pool, payload, len, &r, &rl);
  *reply = nullptr;
  *reply_len = 0;
  if (r) {
    *reply = static_cast<char*>(malloc(size_t(rl) + 1));
    memcpy(*reply, r, size_t(rl) + 1);
    *reply_len = rl;
  }
  return ok;
}
inline const exec_rfc_port* loop_port() {
  static const exec_rfc_port port = {loop_prefix, loop_call_fn};
  return &port;
}

class CbnTest : public kivlib::LibTest {
 protected:
  CbnTest() : LibTest(ZEP_CBN_TEST_LIB) {}
  void SetUp() override {
    loop_calls().clear();
    loop_hook() = nullptr;
    LibTest::SetUp();
    // The first call opens the pools that live for the process (the link
    // cache, the module's segments), so that tests can count pools.
    ASSERT_EQ(interp_call_by_name(pool_, BT_VOID, "cbn", "noop", BT_VOID), 1);
  }

  void TearDown() override {
    exec_set_rfc_port(nullptr);
    rfcreq_set_session(nullptr);
    LibTest::TearDown();
  }

  // An integer function of module cbn without arguments, by name.
  int32_t get(const char* func) {
    int32_t v = -12345;
    EXPECT_EQ(interp_call_by_name(pool_, BT_INTEGER, &v, "cbn", func, BT_VOID), 1) << func;
    return v;
  }
};

}  // namespace cbntest
