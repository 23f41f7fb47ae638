// The native modules over the platform library besides Env (mod_env.h):
// options, FileSys, Path, RPath, Net, pref, prod, res and dbutils.  Each
// table's rows are generated wrappers (ccall_wrap.h) over one platform
// operation; a failure comes back as the operation's failure value with
// platform_errno saying why.  Each table ends with an empty row.
#pragma once
#include "kiv/ccall.h"

extern const ccall_entry mod_options_table[];  // 7 rows "options:..."
extern const ccall_entry mod_filesys_table[];  // 7 rows "FileSys:Fs_..."
extern const ccall_entry mod_path_table[];     // 55 rows "Path:Path_Ccall_..."
extern const ccall_entry mod_rpath_table[];    // 11 rows "RPath:RPath_Ccall_..."
extern const ccall_entry mod_net_table[];      // 3 rows "Net:Net_Ccall_..."
extern const ccall_entry mod_pref_table[];     // 12 rows "pref:pref_Ccall_..."
extern const ccall_entry mod_prod_table[];     // 14 rows "prod:prod_Ccall_..."
extern const ccall_entry mod_res_table[];      // 1 row "res:res_Ccall_CheckEss"
extern const ccall_entry mod_dbutils_table[];  // 4 rows "dbutils:..."

// The message of a builtin whose service is not in this build (4301,
// severity 2, naming the builtin); the builtin then answers its failure value.
void mod_not_available(const char* builtin);
