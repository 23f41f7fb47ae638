// The fixed tables of the security rules: the guarded operations, the
// argument names a rule may constrain and the named privileges, with the
// helpers that compare a rule's agent and full-name values.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string_view>

constexpr int ACS_NOPERS = 18;  // guarded operations
constexpr int ACS_NARGS = 14;   // argument names
constexpr int ACS_NPRIVS = 19;  // named privileges

constexpr uint32_t ACS_PRIV_ALL = 0x7fff3fff;      // the privilege word "*"
constexpr uint32_t ACS_PRIV_UNKNOWN = 0x80000000;  // an unknown name: matches no session
constexpr uint32_t ACS_PRIV_ADMIN = 0x2000;
constexpr const char* ACS_ADMIN_ROLE = "zep_admin";

// Messages of the rule loader.
constexpr int ACS_MSG_GENERAL = 4301;
constexpr int ACS_MSG_NOT_STRING = 7100;
constexpr int ACS_MSG_NO_SCAN = 7106;
constexpr int ACS_MSG_BAD_ARG = 7108;
constexpr int ACS_MSG_BAD_AUDIT = 7109;
constexpr int ACS_MSG_BAD_OPER = 7110;
constexpr int ACS_MSG_BAD_RESULT = 7111;
constexpr int ACS_MSG_SYNTAX = 7112;
constexpr int ACS_MSG_TABLE_ERRORS = 7114;
constexpr int ACS_MSG_NO_ATTR = 7116;
constexpr int ACS_MSG_ROLE_SYNTAX = 7121;
constexpr int ACS_MSG_ROLE_PRIV = 7122;
constexpr int ACS_MSG_NO_ROLES = 7123;
constexpr int ACS_MSG_BAD_PRIV = 7124;
constexpr int ACS_MSG_NO_SLASH = 7125;

// Argument positions (row number - 1).
constexpr int ACS_ARG_CV_FULLNAME = 0;
constexpr int ACS_ARG_SUBSYSTEM = 1;  // then cvtype 2, name 3, version 4
constexpr int ACS_ARG_TO_CV_FULLNAME = 13;

extern const char* const acs_oper_names[ACS_NOPERS];
extern const char* const acs_arg_names[ACS_NARGS];

struct acs_priv_def {
  const char* name;
  uint32_t bit;
};
extern const acs_priv_def acs_privileges[ACS_NPRIVS];

// The set of a privilege word: its bit, ACS_PRIV_ALL for "*", else
// ACS_PRIV_UNKNOWN.
uint32_t acs_privilege_bits(std::string_view word);
// Position of an operation (0..17) or an argument name (0..13); -1 when unknown.
int acs_oper_index(std::string_view name);
int acs_arg_index(std::string_view name);

// A full name "subsystem/cvtype/name/version" cut at its first three "/":
// parts[i] for i < count, the rest of the text in the last part.
struct acs_fullname {
  std::string_view parts[4];
  int count;
};
acs_fullname acs_split_fullname(std::string_view text);

// 1 when a rule agent's user part admits the session user: the part is "*"
// or empty, or equals the user.  A missing user is admitted by "*" and "" only.
int acs_agent_user_match(const char* agent_user, const char* session_user);
// 1 when a rule's full-name value admits a supplied full name, part by part:
// a rule part that is missing, empty or "*" admits anything, any other must
// equal the supplied part exactly.  No supplied value admits nothing.
int acs_fullname_match(const char* rule_value, const char* supplied);
