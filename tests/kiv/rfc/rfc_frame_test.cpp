// Addresses, frames, greetings and payload checks, read against their end.
#include <gtest/gtest.h>

#include "emi/emi.h"
#include "kiv/rfc/rfc_int.h"

// Feeds handwritten strings to the frame, greeting, address and call parsers and compares results
// and filled fields; the tests open no sockets. The formats nest: a frame carries a payload, and a
// call payload starts with its own prefix, so each level is tested by itself. Refusals show in the
// return value and, in several tests, in the message number popped from emi. User, privilege and
// ceiling are kept between calls, so tests set the ones they compare against.
TEST(RfcFrame, FrameHasItsLayoutAndParsesBack) {
  std::string f = rfc_make_frame(7, "", 0, "request", "rfc", "h:1:1.2.3.4", "0ab,c,", 6);
  // L counts the header, both separators' tail and the closing NUL.
  std::string header = "7,,0,request,rfc,h:1:1.2.3.4";
  // The header has 28 characters, so L is 28 + 6 + 2 = 36, written 00000036. The six literal zeros
  // fit only while the sum has two digits.
  EXPECT_EQ(f, "!RFC!," + std::string("000000") + std::to_string(header.size() + 6 + 2) + ";" +
                   header + ";0ab,c," + std::string(1, '\0'));
  rfc_msg m;
  ASSERT_EQ(rfc_parse_msg(f.data(), int32_t(f.size()), &m), 1);
  EXPECT_EQ(m.seq, 7);
  EXPECT_EQ(m.kind, "request");
  EXPECT_EQ(m.subsystem, "rfc");
  EXPECT_EQ(m.sender, "h:1:1.2.3.4");
  EXPECT_EQ(std::string(m.payload, size_t(m.payload_len)), "0ab,c,");
}

TEST(RfcFrame, MalformedFramesAreRefusedWith6504) {
  // The first string promises 1 byte and has none, the second promises 5 and has 4. In the last
  // two the explicit 33 keeps the closing NUL, which the plain string constructor would drop.
  for (std::string bad : {std::string("!RFC!,00000001;"), std::string("!RFC!,00000005;1,,0"),
                          std::string("XRFC!,00000005;1,,0,reply,rfc,a;", 33),
                          std::string("!RFC!,00000005;x,,0,reply,rfc,a;\0", 33)}) {
    rfc_msg m;
    EXPECT_EQ(rfc_parse_msg(bad.data(), int32_t(bad.size()), &m), 0) << bad;
    EXPECT_EQ(emi_pop(0), 6504);
  }
}

TEST(RfcFrame, PrefixLengthsAcceptOneToEightNines) {
  EXPECT_EQ(rfc_prefix_length("!RFC!,00000001;"), 1);
  EXPECT_EQ(rfc_prefix_length("!RFC!,99999999;"), 99999999);
  // Besides the zero length, these hold a letter among the digits, a changed mark, a sign that a
  // general number parser would accept, and the two separators exchanged.
  for (const char* bad : {"!RFC!,00000000;", "!RFC!,0000x001;", "!RFX!,00000001;",
                          "!RFC!,-0000001;", "!RFC!;00000001,"})
    EXPECT_EQ(rfc_prefix_length(bad), -1) << bad;
}

TEST(RfcFrame, GreetingsCarryTheirLength) {
  std::string g = rfc_make_greeting("h:12:127.0.0.1");
  // The length counts the address only, here 14 characters, and not the separator.
  EXPECT_EQ(g, "!RFC_ADDRESS!00000014;h:12:127.0.0.1");
  EXPECT_EQ(rfc_greeting_length(g.c_str()), 14);
  EXPECT_EQ(rfc_greeting_length("!RFC_ADDRESS!00000613;"), -1);
  EXPECT_EQ(rfc_greeting_length("!RFC_ADDRESS!00000000;"), -1);
  EXPECT_EQ(rfc_greeting_length("!RFC_ADDRESX!00000010;"), -1);
}

TEST(RfcFrame, AddressesSplitAndCompare) {
  rfc_split s;
  ASSERT_EQ(rfc_split_addr("buildhost:3412:10.1.2.3:192.168.7.20", &s), 1);
  EXPECT_EQ(s.host, "buildhost");
  EXPECT_EQ(s.port, 3412);
  EXPECT_EQ(s.ips, (std::vector<std::string>{"10.1.2.3", "192.168.7.20"}));
  ASSERT_EQ(rfc_split_addr("10.1.2.3:5:10.1.2.4", &s), 1);
  // A dotted address in the host place moves to the front of ips, and the host left by the
  // previous split is cleared. Joining reverses this: with an empty host the first address takes
  // its place.
  EXPECT_EQ(s.host, "");
  EXPECT_EQ(s.ips, (std::vector<std::string>{"10.1.2.3", "10.1.2.4"}));
  EXPECT_EQ(rfc_split_addr("nocolon", &s), 0);
  EXPECT_EQ(emi_pop(0), 6502);
  EXPECT_EQ(rfc_join_addr("", 5, {"1.2.3.4", "5.6.7.8"}), "1.2.3.4:5:5.6.7.8");
  EXPECT_EQ(rfc_join_addr("h", 5, {"1.2.3.4"}), "h:5:1.2.3.4");

  struct Case {
    const char *a, *b;
    int equal;
  } cases[] = {
      {"a:1:1.1.1.1", "b:1:2.2.2.2:1.1.1.1", 1}, {"a:1:1.1.1.1", "a:2:1.1.1.1", 0},
      {"a:1", "a:1:9.9.9.9", 1},                  {"a:1:1.1.1.1", "b:1:2.2.2.2", 0},
      {"self", "self", 1},                        {"self", "a:1", 0},
      {"1.1.1.1:4", "x:4:1.1.1.1", 1},
  };
  for (const Case& c : cases) EXPECT_EQ(Rfc_addrs_equal(c.a, c.b), c.equal) << c.a << " " << c.b;
  EXPECT_EQ(Rfc_addrs_equal(nullptr, nullptr), 1);
  EXPECT_EQ(Rfc_addrs_equal("a:1", nullptr), 0);
}

TEST(RfcFrame, PayloadChecks) {
  // The type letter counts up from a. The character ` comes just before a and u just after the
  // accepted t, so these rows test both edges. The comma closing the user field is required even
  // without arguments, but the user may be empty.
  struct Case {
    std::string payload;
    int ok;
  } cases[] = {
      {"0amod,fn,1,u,", 1},      {"1rmod,fn,-1,,l1,x", 1}, {"0tm,f,1,u,", 1},
      {"2amod,fn,1,u,", 0},      {"0umod,fn,1,u,", 0},     {"0`mod,fn,1,u,", 0},
      {"0amod,fn,1,u", 0},       {"0amodfn1u", 0},         {"0", 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(rfc_payload_ok(c.payload.data(), int32_t(c.payload.size())), c.ok) << c.payload;
}

TEST(RfcFrame, CallPrefixAndParse) {
  Rfc_set_active_privilege(12);
  Rfc_set_perm_user("ann");
  // The two twelves differ: result type 12 becomes the letter m, twelve after a, while the number
  // in the text is the active privilege.
  EXPECT_STREQ(Rfc_call_prefix(0, 12, "mod", "fn"), "0mmod,fn,12,ann,");
  std::string p = "1rmod,fn,34,bob,l2,ab";
  rfc_call_fields f;
  ASSERT_EQ(Rfc_parse_call(p.data(), int32_t(p.size()), &f), 1);
  EXPECT_EQ(f.noresult, 1);
  EXPECT_EQ(f.result_bt, 17);
  EXPECT_STREQ(f.module, "mod");
  EXPECT_STREQ(f.func, "fn");
  EXPECT_STREQ(f.user, "bob");
  // Only the first four commas separate fields, so the comma inside the arguments survives.
  EXPECT_EQ(std::string(f.args, size_t(f.args_len)), "l2,ab");
  // Parsing also replaces the active privilege, 12 until now, with the caller's 34.
  EXPECT_EQ(Rfc_get_active_privilege(), 34);
  std::string bad = "0amod,fn";
  EXPECT_EQ(Rfc_parse_call(bad.data(), int32_t(bad.size()), &f), 0);
  EXPECT_EQ(emi_pop(0), 6507);
}

TEST(RfcFrame, PrivilegeStaysUnderTheCeiling) {
  Rfc_set_privilege_ceiling(0x0F);
  // The ceiling works as a bit mask, not as a maximum: 8192 shares no bit with 0x0F and gives 0,
  // while 255 and -1 keep the low four bits.
  for (auto [field, want] : {std::pair{"-1", 0x0F}, {"8192", 0}, {"7", 7}, {"255", 0x0F}}) {
    std::string p = std::string("0amod,fn,") + field + ",u,";
    rfc_call_fields f;
    Rfc_set_active_privilege(0);
    ASSERT_EQ(Rfc_parse_call(p.data(), int32_t(p.size()), &f), 1);
    EXPECT_EQ(Rfc_get_active_privilege(), want) << field;
  }
}

TEST(RfcFrame, OverlongUserOrRoleIsRefused) {
  ASSERT_EQ(Rfc_set_perm_user("kept"), 1);
  EXPECT_EQ(Rfc_set_perm_user(std::string(100, 'u').c_str()), 0);
  // An overlong name is refused whole, not cut, so the earlier user stays.
  EXPECT_STREQ(Rfc_get_user(), "kept");
  EXPECT_EQ(Rfc_set_perm_role(std::string(100, 'r').c_str()), 0);
  emi_clear(0);
}
