// The prod, res and dbutils builtin tables: installation and product
// information (platform/prod.h), the host-service check and the database
// server records.
//
// The administrator information, the change-request credentials, the
// host-service client and the server records are services this build does
// not carry yet: their builtins push a message naming themselves and answer
// their failure value (the administrator name its documented fallback).
#include <string>

#include "emi/emi.h"
#include "kiv/ccall_wrap.h"
#include "kiv/mod_platform.h"
#include "platform/prod.h"

namespace {

constexpr const char* ADMIN_FALLBACK = "zep_root";
constexpr int QUALIFIED_MAX = 1026;

const char* build_number(int32_t) { return prod_GetBuildnum(); }

const char* admin_user_name() { return ADMIN_FALLBACK; }

// Kept for the process once filled; with no administrator information the
// fill fails and the buffer stays empty.
const char* qualified_admin_user_name() {
  static char buffer[QUALIFIED_MAX];
  return buffer;
}

const char* change_user_name() { return ""; }
int32_t save_change_user_info(const char*, const char*) {
  mod_not_available("prod_Ccall_SaveChangeUserInfo");
  return 0;
}
void clear_change_user_info() {}

int32_t check_ess(const char*) {
  mod_not_available("res_Ccall_CheckEss");
  return 0;
}

const char* get_server(const char*) {
  mod_not_available("getServer");
  return "";
}
int32_t set_server(const char*, const char*) {
  mod_not_available("setServer");
  return 0;
}
int32_t remove_server(const char*) {
  mod_not_available("removeServer");
  return 0;
}
const char* get_default_server() {
  mod_not_available("getDefaultServer");
  return "";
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
    CCALL_ROW("prod:prod_Ccall_SaveChangeUserInfo", save_change_user_info),
    CCALL_ROW("prod:prod_Ccall_ClearChangeUserInfo", clear_change_user_info),
    CCALL_END,
};

const ccall_entry mod_res_table[] = {
    CCALL_ROW("res:res_Ccall_CheckEss", check_ess),
    CCALL_END,
};

const ccall_entry mod_dbutils_table[] = {
    CCALL_ROW("dbutils:getServer", get_server),
    CCALL_ROW("dbutils:setServer", set_server),
    CCALL_ROW("dbutils:removeServer", remove_server),
    CCALL_ROW("dbutils:getDefaultServer", get_default_server),
    CCALL_END,
};
