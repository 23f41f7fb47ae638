// How the engine attaches access control: its entries of the engine
// services table and the attribute manager's access steps over the real
// checks.
#include <string>

#include "acs/acs.h"
#include "acs/dbfperm.h"
#include "am/ama_seams.h"
#include "win32/w32_drive.h"

namespace {

// The database layer names files in the system's form; ownership is
// checked on the host file they stand for.  A text that names no host file
// is checked as it is, and fails there with its message.
std::string host_file(const char* path) {
  std::string host;
  if (path && w32_host_path(path, host)) return host;
  return path ? path : "";
}

int check_files(const char* path) { return dbfperm_check(host_file(path).c_str()); }
int secure_files(const char* dir) { return dbfperm_secure_dir(host_file(dir).c_str()); }

// The attribute operations name the attribute as the check's one argument.
struct attribute_arg {
  char name[10] = "attribute";
  char* names[2] = {name, nullptr};
  char* values[2];
  explicit attribute_arg(const char* attr) : values{const_cast<char*>(attr ? attr : ""), nullptr} {}
};

int chk_secur(const char* op, cvid cv, const char* attr) {
  attribute_arg a(attr);
  return acs_chk_secur(op, cv, a.names, a.values);
}

int audit(const char* op, cvid cv, const char* attr, int success) {
  attribute_arg a(attr);
  return acs_audit(op, cv, a.names, a.values, success);
}

int chk_access(cvid cv, int bits) { return acs_chk_access(cv, bits); }
const char* session_user() { return acs_get_host()->session_user(); }

const ama_acs_ops kAmaOps = {chk_access, chk_secur, audit, acs_status_name, session_user};

}  // namespace

void acs_fill_engsvc(engsvc* table) {
  table->acs_legal_states = acs_legal_states;
  table->dbfperm_check = check_files;
  table->dbfperm_secure_dir = secure_files;
}

const ama_acs_ops* acs_ama_ops() { return &kAmaOps; }
