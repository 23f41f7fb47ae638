// The prod, res and dbutils builtin tables: installation and product
// information (platform/prod.h), the administrator and change-request
// accounts (platform/prodadm.h), the host-service check (platform/res.h)
// and the database server records (platform/dbutils.h).
#include <memory>
#include <string>

#include "emi/emi.h"
#include "kiv/ccall_wrap.h"
#include "kiv/mod_platform.h"
#include "platform/dbutils.h"
#include "platform/prod.h"
#include "platform/prodadm.h"
#include "platform/res.h"

namespace {

constexpr int QUALIFIED_MAX = 1026;

const char* build_number(int32_t) { return prod_GetBuildnum(); }

const char* admin_user_name() {
  const char* name = prodadm_GetAdminUserName();
  return name ? name : PRODADM_DEFAULT_USER;
}

// Kept for the process once filled; a failed fill leaves the buffer empty
// and the next call tries again.
const char* qualified_admin_user_name() {
  static char buffer[QUALIFIED_MAX];
  if (!buffer[0]) prodadm_GetQualifiedAdminUserName(buffer, sizeof buffer);
  return buffer;
}

const char* change_user_name() {
  const char* name = prodadm_GetChangeUserName();
  return name ? name : "";
}
void clear_change_user_info() { prodadm_ClearChangeUserInfo(); }

int32_t check_ess(const char* host) { return res_CheckEss(host) == 1; }

const char* get_server(const char* db_path) {
  const char* url = dbutils_getServer(db_path);
  return url ? url : "";
}

// The length is asked first; the one result buffer is made anew for each
// address.
const char* get_default_server() {
  static std::unique_ptr<char[]> buffer;
  int length = dbutils_getDefaultServer(nullptr, 0);
  if (length <= 0) return "";
  buffer.reset(new char[size_t(length) + 1]);
  if (dbutils_getDefaultServer(buffer.get(), size_t(length) + 1) != 0) return "";
  return buffer.get();
}

}  // namespace

void mod_not_available(const char* builtin) {
  EMI_PUSH(2, 4301, (std::string(builtin) + ": not available in this build").c_str());
}

const ccall_entry mod_prod_table[] = {
    CCALL_ROW("prod:prod_Ccall_GetHome", prod_GetHome),
    CCALL_ROW("prod:prod_Ccall_GetModeTty", prod_GetModeTty),
    CCALL_ROW("prod:prod_Ccall_SetModeTty", prod_SetModeTty),
    CCALL_ROW("prod:prod_Ccall_GetVersion", prod_GetVersion),
    CCALL_ROW("prod:prod_Ccall_GetProductName", prod_GetProductName),
    CCALL_ROW("prod:prod_Ccall_GetBuildnum", build_number),
    CCALL_ROW("prod:prod_Ccall_GetReleaseInfoForPrint", prod_GetReleaseInfoForPrint),
    CCALL_ROW("prod:prod_Ccall_GetCopyrightInfoForPrint", prod_GetCopyrightInfoForPrint),
    CCALL_ROW("prod:prod_Ccall_GetRestrictedInfoForPrint", prod_GetRestrictedInfoForPrint),
    CCALL_ROW("prod:prod_Ccall_GetAdminUserName", admin_user_name),
    CCALL_ROW("prod:prod_Ccall_GetQualifiedAdminUserName", qualified_admin_user_name),
    CCALL_ROW("prod:prod_Ccall_GetChangeUserName", change_user_name),
    CCALL_ROW("prod:prod_Ccall_SaveChangeUserInfo", prodadm_SaveChangeUserInfo),
    CCALL_ROW("prod:prod_Ccall_ClearChangeUserInfo", clear_change_user_info),
    CCALL_END,
};

const ccall_entry mod_res_table[] = {
    CCALL_ROW("res:res_Ccall_CheckEss", check_ess),
    CCALL_END,
};

const ccall_entry mod_dbutils_table[] = {
    CCALL_ROW("dbutils:getServer", get_server),
    CCALL_ROW("dbutils:setServer", dbutils_setServer),
    CCALL_ROW("dbutils:removeServer", dbutils_removeServer),
    CCALL_ROW("dbutils:getDefaultServer", get_default_server),
    CCALL_END,
};
