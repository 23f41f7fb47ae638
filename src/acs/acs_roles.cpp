// Role definitions: lines of a role name followed by privilege names,
// separated by blanks, tabs, "=" or ";"; "#" starts a comment line.
#include <cstring>
#include <string>
#include <string_view>

#include "acs/acs_defs.h"
#include "acs/acs_rules.h"
#include "emi/emi.h"

namespace {

const char* const ROLES_ATTR = "role_definitions";

bool is_separator(char c) { return c == ' ' || c == '\t' || c == '=' || c == ';'; }

// Reads the lines; 1 all read, 0 a line without tokens ended them, -1 out of memory.
int read_lines(std::string_view text) {
  std::string role;
  while (!text.empty()) {
    size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
    size_t start = line.find_first_not_of(" \t");
    if (start == std::string_view::npos || line[start] == '#') continue;
    uint32_t set = 0;
    bool named = false;
    for (size_t i = start; i < line.size();) {
      if (is_separator(line[i])) {
        i++;
        continue;
      }
      size_t end = i;
      while (end < line.size() && !is_separator(line[end])) end++;
      std::string_view token = line.substr(i, end - i);
      i = end;
      if (!named) {
        role.assign(token);
        named = true;
        continue;
      }
      uint32_t bits = acs_privilege_bits(token);
      if (bits == ACS_PRIV_UNKNOWN)
        EMI_PUSH(2, ACS_MSG_ROLE_PRIV, token, role);
      else
        set |= bits;
    }
    if (!named) {
      EMI_PUSH(2, ACS_MSG_ROLE_SYNTAX, line);
      return 0;
    }
    if (!htbl_insert(Roles_htblid, role.c_str(), set)) return -1;
  }
  return 1;
}

}  // namespace

int acs_load_roles(cvid admin_cv, mtxid pool) {
  Roles_htblid = htbl_create(pool);
  if (!Roles_htblid || !htbl_insert(Roles_htblid, ACS_ADMIN_ROLE, ACS_PRIV_ADMIN)) return -1;
  mtxid scratch = mtx_open();
  if (scratch == MTXID_BAD) return -1;
  mtx_attach(pool, scratch);
  const char* text = nullptr;
  size_t len = 0;
  int done = 0;
  switch (acs_read_text(admin_cv, ROLES_ATTR, scratch, &text, &len)) {
    case acs_text_kind::failed: break;
    case acs_text_kind::absent: EMI_PUSH(2, ACS_MSG_NO_ATTR, ROLES_ATTR); break;
    case acs_text_kind::other: EMI_PUSH(1, ACS_MSG_NOT_STRING, ROLES_ATTR, "string"); break;
    case acs_text_kind::text: done = read_lines(std::string_view(text, strnlen(text, len))); break;
  }
  mtx_close(scratch);
  // The administrator role keeps the administrator privilege whatever the
  // definitions say and however far they were read.
  uint32_t admin = uint32_t(htbl_lookup(Roles_htblid, ACS_ADMIN_ROLE));
  if (!htbl_insert(Roles_htblid, ACS_ADMIN_ROLE, admin | ACS_PRIV_ADMIN)) return -1;
  return done;
}

uint32_t acs_get_privileges_by_role(const char* role) {
  if (!Roles_htblid || !role) return 0;
  return uint32_t(htbl_lookup(Roles_htblid, role));
}
