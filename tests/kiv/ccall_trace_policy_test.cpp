// The trace policy: calls never traced, and calls whose secrets are masked.
#include <gtest/gtest.h>

#include <string>

#include "kiv/dstr.h"
#include "kiv/trace_policy.h"
#include "tests/kiv/kiv_fixture.h"

namespace {

// These tests pin how a module and function name pair becomes a trace policy, and how that policy
// decides which argument cell a trace shows. The first test feeds name pairs to trace_policy_of
// and compares the three flags. The second builds its policies by hand, so the filtering in
// trace_shown_arg is checked apart from the name matching.
TEST(TracePolicy, QuietMaskedAndPlainCalls) {
  struct Case {
    const char* module;
    const char* func;
    bool trace, mask, hide;
  } cases[] = {
      // Never traced: interpreted pairs, whole modules, native prefixes.
      {"ciutil", "quiet_read_password", false, false, false},
      {"zeputil", "quiet_readline", false, false, false},
      {"Net_Kwrap", "anything", false, false, false},
      {"tokens", "next", false, false, false},
      {"C", "Net_Ccall_AddEncodedPassword", false, false, false},
      {"C", "Net_Ccall_GetEncodedPassword", false, false, false},
      {"C", "Krfc_zeprc_write_password", false, false, false},
      {"C", "Krfc_zeprc_read_password_x", false, false, false},
      // Traced with secrets masked: the list and the words, in any case.
      {"C", "Kivio_fgetpassword", true, true, true},
      {"C", "prod_Ccall_SaveChangeUserInfo", true, true, true},
      {"C", "Krfc_rfc_connect_esd_engine", true, true, true},
      {"C", "Kivlib_create_signed_message", true, true, true},
      {"login", "check_PassWord", true, true, true},
      {"ciutil", "read_passwd", true, true, true},
      {"PASSWORDS", "get", true, true, true},
      {"auth", "get_AccessToken", true, true, true},
      {"SecretStore", "get", true, true, true},
      // Plain calls.
      {"C", "Kivlib_strlen", true, false, false},
      {"zeputil", "quiet_readline2", true, false, false},
      {"Net", "Net_Ccall", true, false, false},  // the prefix rule is for native calls only
      {"calc", "add", true, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.module) + ":" + c.func);
    // In these rows masked arguments and a hidden result go together, and an untraced call has
    // neither flag set.
    trace_policy p = trace_policy_of(c.module, c.func);
    EXPECT_EQ(p.trace, c.trace);
    EXPECT_EQ(p.mask_args, c.mask);
    EXPECT_EQ(p.hide_result, c.hide);
  }
  // This check takes module and function joined by a colon. The two names differ only in
  // "signed_", so that part alone must tip the answer.
  EXPECT_TRUE(trace_name_sensitive("kivlib:Kivlib_read_signed_message"));
  EXPECT_FALSE(trace_name_sensitive("kivlib:Kivlib_read_message"));
}

TEST(TracePolicy, MaskedArgumentsShowOnlyNumbers) {
  mtxid pool = MTX_OPEN(test);
  trace_policy mask{true, true, true}, plain{true, false, false};
  dval number = kivtest::int_cell(BT_TIME, 5);
  dval real = kivtest::float_cell(1.5f);
  dval text = kivtest::cell();
  ASSERT_TRUE(dstr_make_value(pool, &text, "s3cret", 6));
  dval gtext = text;
  dval_set_generic(&gtext, 1);

  // Pointer equality shows that numbers pass through a masking policy as the very same cell, and
  // that a plain policy leaves even a string alone.
  EXPECT_EQ(trace_shown_arg(mask, &number), &number);
  EXPECT_EQ(trace_shown_arg(mask, &real), &real);
  EXPECT_EQ(trace_shown_arg(plain, &text), &text);
  for (const dval* c : {&text, &gtext}) {
    const dval* shown = trace_shown_arg(mask, c);
    // Masking must supply another cell, not edit the caller's. The replacement keeps the generic
    // flag, and its three stars do not give away the six-character length.
    ASSERT_NE(shown, c);
    EXPECT_EQ(dval_get_gnrcbt(shown), BT_STRING);
    EXPECT_EQ(dval_is_generic(shown), dval_is_generic(c));
    EXPECT_STREQ(dstr_getstr(shown), "***");
  }
  mtx_close(pool);
}

}  // namespace
