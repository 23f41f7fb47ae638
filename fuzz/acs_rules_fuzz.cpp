// Feeds arbitrary bytes to the security rule loader as the administrator
// object's attributes: sections split at the byte 0x1E are the role
// definitions, the root table and the texts of any further tables that
// "use" names (picked by the name's hash).  A section that starts with
// 0x1F reads as a value of another type, one that is exactly 0x1D as a
// failed read.  The same bytes also go through the token scanner.  Any
// input must end in a load or a refusal with messages, never a crash, a
// hang or a sanitizer report.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "acs/acs_defs.h"
#include "acs/acs_rules.h"
#include "acs/acs_scan.h"
#include "emi/emi.h"
#include "kiv/dstr.h"

namespace {

constexpr cvid ADMIN = 502;
std::vector<std::string_view> g_sections;
volatile size_t g_sink;  // keeps the walk below from being optimised away

int reader(cvid, const char* name, mtxid pool, dval* result) {
  std::string_view n(name);
  size_t at;
  if (n == "role_definitions") {
    at = 0;
  } else if (n == "security_root") {
    at = 1;
  } else if (g_sections.size() > 2) {
    at = 2 + htbl_hash(name) % (g_sections.size() - 2);
  } else {
    at = g_sections.size();
  }
  if (at >= g_sections.size()) return dval_set(result, BT_VOID, 0, MTXID_BAD, int32_t(0)), 1;
  std::string_view s = g_sections[at];
  if (s == "\x1d") return 0;
  if (!s.empty() && s[0] == '\x1f') return dval_set(result, BT_INTEGER, INIT, MTXID_BAD, int32_t(1)), 1;
  return dstr_make_value(pool, result, s.data(), int32_t(s.size()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (Acs_mtxid == MTXID_BAD) {
    Acs_mtxid = MTX_OPEN("acs");
    acs_set_attr_reader(reader);
  }
  std::string_view input(reinterpret_cast<const char*>(data), size);
  g_sections.clear();
  for (size_t from = 0;;) {
    size_t sep = input.find('\x1e', from);
    g_sections.push_back(input.substr(from, sep == std::string_view::npos ? sep : sep - from));
    if (sep == std::string_view::npos) break;
    from = sep + 1;
  }

  if (acs_init_secur(ADMIN)) {
    // Walk what was loaded the way the access checks do.
    const acs_ruleset& s = Acs_ruleset;
    size_t seen = 0;
    for (int32_t t = 0; t < s.nrtables; ++t)
      for (const char* op : acs_oper_names)
        for (acs_rule* const* r = acs_rules_for(s.rtables[t].name, op); r && *r; ++r) {
          for (const acs_ruleagent* a = s.agents + (*r)->ruleagent_inx; a->privs; ++a)
            seen += acs_agent_user_match(a->user, "ann");
          for (const acs_rulearg* a = s.args + (*r)->rulearg_inx; a->pos >= 0; ++a)
            seen += a->pos == ACS_ARG_TO_CV_FULLNAME ? acs_fullname_match(a->text, "KV/file/x/1")
                                                     : a->text[0];
          if ((*r)->use_rtable_inx >= 0) seen += s.rtables[(*r)->use_rtable_inx].name[0];
          if ((*r)->message) seen += (*r)->message[0];
        }
    seen += acs_get_privileges_by_role("dev");
    g_sink = seen;
  }
  emi_clear(0);

  std::string text(input);
  if (acs_token_init(text.c_str())) {
    for (size_t i = 0; i <= size && acs_token_get() != ACS_TOK_END; ++i) (void)acs_token_text();
    acs_token_cleanup();
  }
  return 0;
}
