// kivlib's signed-message builtins called from interpreted code once the
// crypto bridge is installed, against our helper in a scratch home.
#include <string>
#include <vector>

#include "emi/emi.h"
#include "kiv/dstr.h"
#include "kiv/interp.h"
#include "kiv/mod_kivlib.h"
#include "kiv/rfc/crypt_java.h"
#include "kiv.obj/oset.h"
#include "tests/support/capture.h"
#include "tests/support/helper_home.h"
#include "util/mtx.h"

namespace {

const ccall_entry* const modules[] = {mod_kivlib_table, nullptr};

// Calls the signing builtins of kivlib through rfcmod. The object set is loaded once per process,
// while the signing hooks, the keys and the helper home are set up and taken down for each test.
class ModSigned : public HelperHome {
 protected:
  void SetUp() override {
    HelperHome::SetUp();
    static OSET* set = [] {
      OSET* s = omgr_newset(MTXID_BAD);
      if (!s || omgr_addlib(s, ZEP_RFC_MOD_LIB) != 1) return static_cast<OSET*>(nullptr);
      interp_start(s, nullptr);
      return s;
    }();
    set_ = set;
    ASSERT_NE(set_, nullptr) << emi_gettop(0);
    ccall_set_modules(modules);
    crypt_install_signing();
    pool_ = mtx_open();
  }
  void TearDown() override {
    // The hooks and remembered keys go before the home they belong to, so that nothing from this
    // test's home carries over into the next one.
    kivlib_set_signing(nullptr, nullptr);
    crypt_forget_keys();
    emi_clear(0);
    mtx_close(pool_);
    HelperHome::TearDown();
  }
  // rfcmod:f with the texts, then the integers; its string result.
  std::string text(const char* f, const std::vector<std::string>& texts,
                   const std::vector<int32_t>& ints = {}) {
    kivargs* a = interp_newargs(pool_);
    for (const std::string& t : texts) interp_strarg(a, t.c_str());
    for (int32_t v : ints) interp_intarg(a, v, BT_INTEGER);
    dval r = {};
    int ok = interp_call(pool_, set_, -1, "rfcmod", f, a, 0, &r);
    interp_freeargs(a);
    // A failed call gets its own text, so a test that expects an empty result cannot pass merely
    // because the call itself broke.
    if (ok != 1) return "<failed: " + std::string(emi_gettop(0)) + ">";
    const char* t = dstr_getstr(&r);
    return t ? t : "";
  }
  OSET* set_ = nullptr;
  mtxid pool_ = MTXID_BAD;
};

TEST_F(ModSigned, SignedMessageRoundTripsThroughTheBuiltins) {
  std::string sealed = text("sign_with", {"key-1", "hello, world"});
  ASSERT_FALSE(sealed.empty());
  // The sealed text must not show the message in readable form.
  EXPECT_EQ(sealed.find("hello"), std::string::npos);
  EXPECT_EQ(text("read_signed_with", {"key-1", sealed}, {100}), "hello, world");
  // "hello, world" is 12 bytes, so a maximum of 12 accepts it, and the 11 in the table below is
  // one too few.
  EXPECT_EQ(text("read_signed_with", {"key-1", sealed}, {12}), "hello, world");  // just fits

  // Takes in what the refusals write to standard error, so the expected complaints stay out of the
  // test output.
  Capture err(2);
  struct {
    std::string key, signed_text;
    int32_t max;
  } refused[] = {
      {"key-2", sealed, 100},                     // another key
      {"key-1", sealed.substr(1), 100},           // altered
      {"key-1", sealed, 11},                      // longer than the maximum
      {"key-1", sealed, 0},                       // nothing fits
  };
  for (const auto& c : refused)
    EXPECT_EQ(text("read_signed_with", {c.key, c.signed_text}, {c.max}), "") << c.max;
  // A refusal is an empty result and not an error: the message stack stays empty after all four.
  EXPECT_EQ(emi_top(0), 0) << emi_gettop(0);
}

}  // namespace
