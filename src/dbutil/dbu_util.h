// The database tools' session: one connection of its own, nested
// transactions, lock mode and isolation, statements, control rows, the SQL
// error printout, table locking and statistics.  Messages go through the
// message sink; type 0 messages are traces.
#pragma once

// Control row ids.
constexpr int DBU_CTL_VERSION = 1;
constexpr int DBU_CTL_PATH = 2;
constexpr int DBU_CTL_SCHEMA = 3;
constexpr int DBU_CTL_CACHE_STATE = 5;
constexpr int DBU_CTL_ACCKEY_DEFAULT = 10;  // rows 10 to 49
constexpr int DBU_CTL_ACCKEY_EXTRA = 50;    // rows 50 onward
constexpr int DBU_CONTROL_INFO_MAX = 255;   // characters of a control row's info
constexpr int DBU_VERSION_SIZE = 256;

// Control rows.
int dbu_get_control(int id, char* buffer, int size);
int dbu_set_control(int id, const char* text);
int dbu_delete_control(int id);
const char* dbu_get_dbversion();    // read once, then kept
const char* dbu_get_dbversion_d();  // read on every call
int dbu_set_dbversion(const char* text);
int dbu_get_dbpath(char* buffer, int size);
int dbu_set_dbpath(const char* text);
int dbu_get_schema_version(char* buffer, int size);
int dbu_set_schema_version(const char* text);

// Session.  mode 0 shared, 1 exclusive.
int dbu_open(const char* name, int mode, int quiet);
int dbu_connect(const char* name, int mode);
int dbu_open_quiet(const char* name, int mode);
int dbu_is_open();
int dbu_close();
int dbu_active(const char* name);  // 1 in use, 2 free, 3 unknown
int dbu_is_cm();

int dbu_set_lock_mode(int mode);
int dbu_get_lock_mode();
int dbu_set_iso_level(int level);
int dbu_get_iso_level();
void dbu_set_verbose(int flag);
int dbu_get_verbose();

// Nested transactions: dbu_start gives the raised level, or 0.
int dbu_start();
int dbu_commit(int txlevel);
int dbu_cancel(int txlevel);
int dbu_intransac();

int dbu_exec(const char* statement);
int dbu_exec_err(const char* statement, int* sqlcode, int* isam);
long dbu_fetch_long_val(const char* statement);
void dbu_sqlerr(const char* function);

int dbu_lock(const char* name);  // the transaction level, or -1
int dbu_unlock(int level);
int dbu_update_statistics(int mode);

void dbu_msg_handler(const void* text, int type);
void dbu_nop();
int dbu_true();

// Test seam: forgets the session state (the client connection included).
void dbu_reset();
