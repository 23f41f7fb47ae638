// The native modules' builtin tables: every row's name in table order, and
// the deliverables' lists made of them.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "kiv/ccall_lists.h"
#include "kiv/mod_kivlib.h"

namespace {

// One expected table. The names are compared as a single string with one blank between them, so a
// changed order, a missing row or a stray blank fails just as a wrong name does.
struct table_names {
  const char* module;
  const char* prefix;  // of every function name, taken off in names
  const char* names;
};

// A new builtin needs its name here at the same place as its row in the module's table.
// Neighbouring string pieces are joined by the compiler, so each piece but the last of an entry
// must end with a blank, or two names run together. An empty prefix means that the names are
// listed in full after the module.
const table_names tables[] = {
    {"kivio", "Kivio_",
     "print fopen fread fread_bin set_NTFS_modtime echo_off fgets fgetsnb fgetpassword "
     "interrupt_fgetsnb fwrite fputs fwrite_bin fclose flush stdin stdout stderr read_file "
     "read_file_bin write_file write_file_bin dump_data data_size log_message checksum "
     "set_stdout_bin scan_bnry fileName_hash set_personal_logfile"},
    {"kivlib", "Kivlib_",
     "set_verbose add_slib add_aclib get_libraries get_modules have_library have_module "
     "have_function function_form trace_abort "
     "start_trace stop_trace trace_is_set start_ftrace stop_ftrace ftrace_is_set traced_funcs "
     "set_trace_length get_trace_length start_profile stop_profile clear_profile dump_profile "
     "start_dump stop_dump dump_is_set mtx_dump "
     "scan_dir scan_dir_ext lscan_dir_ext file_mtime file_atime file_size file_size_str file_mode "
     "file_owner file_group file_info mapfilename rpath is_local_file NFS_sync "
     "get_time get_time_ms time2string string2time dtptest "
     "comp_rules del_rules start_scan end_scan next_token token_text "
     "keyword_replace get_errno get_errtxt host_id create_signed_message read_signed_message "
     "C_job_monitor "
     "exec_cmd exec_sync exec_system exec_system_hide exec_system2 exec_async exec_async_daemon "
     "exec_async_append exec_async_hide exec_async_ex exec_async_str exec_serial "
     "exec_serial_append exec_cmd_input exec_pipe open_pipe put_pipe get_pipe pipe_out_stream "
     "pipe_eof close_pipe process_notify signal_notify"},
    {"clib", "Clib_",
     "exit getcwd getenv inenv putenv getlogin getosuser getpw mktemp sleep system"},
    {"emi", "Emi_", "push append gettop pop top empty clear get topsev flush"},
    {"unix", "Unix_",
     "utime chdir chmod chgrp getpid getuid geteuid groupid ingroup whoami kill mkdir close open "
     "read write rename rmdir symlink unlink link access readlink get_fd_max set_fd_limit "
     "ruserok lstat switch_files"},
    {"options", "",
     "Get_option Opt_set_tty_mode Opt_in_tty_mode Dflt_get_value Dflt_set_value Dflt_save "
     "Dflt_load"},
    {"FileSys", "Fs_",
     "MakeDirSecure MakeFileSecure MakeUnsecure IsDirSecure IsFileSecure mksecuredir IsNTFS"},
    {"Path", "Path_Ccall_",
     "IsIdentical IsEquivalent IsThere GetType GetTypeL IsAbsolute IsUNC IsRoot IsFile IsDir "
     "IsLink IsSubpath IsReadable IsWritable IsExecutable IsSeparated IsHidden GetSeparator "
     "GetTimeAccess GetTimeModify GetTimeCreate GetOwner GetCurrent GetHome GetTemp GetAlternate "
     "GetNull GetCaseMode "
     "Normalize MakeLcd MakeAbsolute RemoveNameLast RemoveNameFirst AddName GetNameLast "
     "GetNameFirst GetSubpath MakeUnique GetTempUnique GetTempUniquePrefix Expand "
     "Create Delete Destroy MakeHidden SetTime SetTimeAccess SetTimeModify PushCurrent "
     "PopCurrent Pop SaveCurrent RestoreCurrent Free SetCaseMode"},
    {"RPath", "RPath_Ccall_",
     "IsUNC IsRoot IsAbsolute IsSeparated IsEquivalent IsSubpath GetNameLast AddName "
     "RemoveNameFirst RemoveNameLast GetSubpath"},
    {"Env", "Env_Ccall_",
     "Unset Set SetTraditional Get GetFirst GetNext PrependPath PostpendPath GetPathFirst "
     "GetPathNext GetOs GetOsSpecific GetOsVersionMajor GetOsVersionMinor Expand"},
    {"Net", "Net_Ccall_", "AddEncodedPassword GetEncodedPassword GetPort"},
    {"pref", "pref_Ccall_",
     "Write IsThere GetType Get GetOffset GetOffsetName GetOffsetValue GetInteger GetBoolean Set "
     "SetInteger SetBoolean"},
    {"prod", "prod_Ccall_",
     "GetHome GetModeTty SetModeTty GetVersion GetProductName GetBuildnum GetReleaseInfoForPrint "
     "GetCopyrightInfoForPrint GetRestrictedInfoForPrint GetAdminUserName "
     "GetQualifiedAdminUserName GetChangeUserName SaveChangeUserInfo ClearChangeUserInfo"},
    {"res", "res_Ccall_", "CheckEss"},
    {"dbutils", "", "getServer setServer removeServer getDefaultServer"},
};

TEST(ModTables, RowsInTableOrder) {
  for (const table_names& t : tables) {
    // Puts the module's name into any failure reported from this round of the loop, since the
    // comparisons themselves do not all show it.
    SCOPED_TRACE(t.module);
    const ccall_entry* table = ccall_table_of(t.module);
    ASSERT_NE(table, nullptr);
    // A row's full name is the module, a colon and the function: for kivlib the prefix is
    // "kivlib:Kivlib_", and "kivlib:Kivlib_rpath" is listed as "rpath".
    std::string prefix = std::string(t.module) + ":" + t.prefix;
    std::string got;
    // The table carries no count; a row with a null name ends it.
    for (const ccall_entry* e = table; e->name; e++) {
      EXPECT_NE(e->wrapper, nullptr) << e->name;
      // This check must stop the test, because the next line steps over the prefix by its length
      // alone. For a shorter name that would start reading behind the end of the string.
      ASSERT_EQ(std::string(e->name).substr(0, prefix.size()), prefix) << e->name;
      got += (got.empty() ? "" : " ") + std::string(e->name + prefix.size());
    }
    EXPECT_EQ(got, t.names);
  }
}

// Each deliverable's list holds its layout's tables in order; only the
// tables of subsystems not built here are missing.
// The command clients' kivlib: the engine's rows, then the two newer pipe rows.
TEST(ModTables, CommandClientsKivlib) {
  // The expected list is made from the engine's table and not written out, so a row added there
  // needs no change here as long as the command clients' table takes it over in the same place.
  // The two extra rows must stay at the end.
  std::string names;
  for (const ccall_entry* e = mod_kivlib_command_table(); e->name; e++)
    names += std::string(names.empty() ? "" : " ") + e->name;
  std::string want;
  for (const ccall_entry* e = mod_kivlib_table; e->name; e++)
    want += std::string(want.empty() ? "" : " ") + e->name;
  EXPECT_EQ(names, want + " kivlib:Kivlib_open_pipev kivlib:Kivlib_pipe_get_pid");
  // These two rows keep their names but must lead to other functions. The position found in the
  // engine's table serves for both, because the comparison above has shown that the rows agree by
  // name up to there.
  for (const char* newer : {"kivlib:Kivlib_open_pipe", "kivlib:Kivlib_close_pipe"}) {
    int i = 0;
    while (mod_kivlib_table[i].name && strcmp(mod_kivlib_table[i].name, newer) != 0) i++;
    EXPECT_NE(mod_kivlib_command_table()[i].wrapper, mod_kivlib_table[i].wrapper) << newer;
  }
}

TEST(ModTables, ListsFollowTheLayouts) {
  // The programs are listed by hand, so one that is added to the enumeration is tested only once
  // it is entered here too.
  const ccall_program all[] = {ccall_program::engine, ccall_program::gui,
                                   ccall_program::starter, ccall_program::command,
                                   ccall_program::runner};
  for (ccall_program d : all) {
    SCOPED_TRACE(int(d));
    // The list is an array of table pointers ended by a null, while the layout is an array of
    // module names with row counts ended by a null name. Both are walked together.
    const ccall_entry* const* list = ccall_modules_for(d);
    // Moves on only when a table exists. With a layout of A, B, C and no table for B, the list's
    // second place must hold C, so the position in the layout cannot be used for the list.
    int i = 0;
    for (const ccall_table_spec* t = ccall_layout(d); t->module; t++) {
      const ccall_entry* table = ccall_table_of(t->module);
      if (!table) continue;
      if (d == ccall_program::command && strcmp(t->module, "kivlib") == 0)
        table = mod_kivlib_command_table();
      // A mismatch ends the test here, as every later place would be shifted too, and the index
      // could run past the null that ends the list.
      ASSERT_EQ(list[i], table) << t->module;
      // The rows are counted without the closing one and compared with the number the layout
      // states. A builtin added to a table therefore also needs the layout's count raised.
      int rows = 0;
      while (table[rows].name) rows++;
      EXPECT_EQ(rows, t->rows) << t->module;
      i++;
    }
    // After the last table of the layout the list must end, so a table the layout does not name is
    // found here.
    EXPECT_EQ(list[i], nullptr);
  }
  // The runner lacks only the remote-call table.
  int n = 0;
  // Counts the pointers up to the closing null. The fixed 14 catches a table that is missing
  // altogether, which the loop above would pass over without a failure.
  for (const ccall_entry* const* l = ccall_modules_for(ccall_program::runner); *l; l++) n++;
  EXPECT_EQ(n, 14);
}

}  // namespace
