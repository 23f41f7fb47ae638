// The engine's names for services of the lower layers that those layers
// give under another name, or only as a builtin's wrapper.  Each forwards
// to the one function that does the work; nothing here has logic of its
// own beyond picking the arguments.
#pragma once
#include <cstdint>

#include "dbi/dbat_attr.h"
#include "dbi/dbbs_bsite.h"
#include "dbi/dbre_relate.h"
#include "dbutil/dbu_util.h"
#include "kiv/mod_kivio.h"
#include "kiv/mod_kivlib.h"
#include "kiv/mod_unix.h"
#include "kiv/rfc/rfc.h"
#include "norvale/src/norvale_files.h"
#include "platform/interrupt.h"

// --- Platform library -----------------------------------------------------------------
// The default console control handler: prints the caught event and sets
// the interrupted flag.
inline int Interrupt_dflt_handler(uint32_t event) { return interrupt_Handler(event); }

// --- Interpreter and native modules ---------------------------------------------------
// Runs a command line with a hidden window and waits: its exit status.
inline int32_t kivlib_exec_system_hide(const char* command) {
  return kivlib_proc::exec_system_hide(command);
}
// perror of "<builtin>: Cannot execute command '<command>'".
inline void kivlib_exec_error(const char* builtin, const char* command) {
  kivlib_proc::exec_error(builtin, command);
}
// Raises the descriptor limit to at least n (never lowers it); 1 on success.
inline int32_t unix_set_fd_limit(int32_t n) { return mod_unix_raise_fd_limit(n); }
// 1 when the current directory was changed.
inline int32_t unix_chdir(const char* dir) { return nrv_chdir(dir) == 0; }
// A console line read without echo while the event loop runs.
inline const char* kivio_fgetpassword(int32_t stream) { return kivio_read_password(stream); }
inline void kivio_set_echo_off(int32_t flag) { kivio_set_echo_flag(flag); }
// The host identifier text, or null; prints nothing.
inline const char* host_id_quiet() { return kivlib_host_id_text(); }

// --- Remote function calls ------------------------------------------------------------
// The event loop with no awaited address for the time limit.
inline int krfc_event_loop(int timeout) { return Rfc_event_loop(nullptr, 0, timeout); }

// --- Engine database layer ------------------------------------------------------------
// The attribute's type (has_attype) from the cached record; -1 on failure.
inline int32_t dbat_cached_attype(atid at) { return dbat_cached_textval(at); }
// The project's bindings below parent, then those whose child is parent.
inline bindinfo* dbbs_subtree_bindings(mtxid pool, int32_t project, int32_t parent) {
  return dbbs_fetch_cv_bindings(pool, project, parent);
}
// Creates the "successor" relation from pred to cv without looking for an
// existing one first (dbre_add_pred looks).
inline int dbre_insert_pred(int32_t cv, int32_t pred) {
  return dbre_relate_create(pred, "successor", cv);
}
// The database utility library's message handler.
inline void dbu_message_handler(const void* text, int type) { dbu_msg_handler(text, type); }
