// The engine's database session: preparing the database directory at
// start, opening and closing the one database of the process, the isolation
// level, the permanent-cache state and mode, and the switches of the
// layer's object caches.
//
// Main thread only; the session state is process-wide.
#pragma once

constexpr int DBS_FILELIMIT_MAX = 8;   // characters kept of dbmode.inf's FILELIMIT
constexpr int DBS_DBNAME_MAX = 79;     // characters read of dorvanedb's first line

// The calls this layer makes into the interpreter and the object model's
// caches.  Null entries use the defaults: the two interpreted functions by
// name, the log line on standard output, exit(), and the attribute and
// bind-site caches of this layer.
struct dbs_hooks {
  void (*progress)(const char* text, int percent);  // engine_startup:Eng_init_process_update
  void (*fatal)();                                   // eiserr:Eiserr_handler_fatal
  void (*log_message)(const char* text);             // kivio_log_message to standard output
  void (*exit_process)(int code);
  int (*attr_cache_init)();
  int (*attr_cache_resize)();
  void (*attr_cache_clear)(int id, int table);
  void (*bsite_cache_clear)(int bs);
};
// Installs the hooks (null: the defaults); the table must stay valid.
void dbs_set_hooks(const dbs_hooks* hooks);
const dbs_hooks& dbs_get_hooks();

// Prepares the database directory above path (its "db" directory): owner
// and security through the object model's services, the case mode and
// FILELIMIT from db\dbmode.inf.  1, or ends the process.
int dbs_init(const char* path);
int dbs_verbose();
// The case mode set by dbs_init (1 kept, 2 lower).
int dbs_case_mode();

int dbs_open(const char* path);
int dbs_close();
int dbs_is_open();
// The database directory (without a trailing "/db") and the server-side name.
const char* dbs_path();
const char* dbs_dbname();

// Isolation levels 0 dirty read, 1 committed read, 2 cursor stability,
// 3 repeatable read.
int dbs_set_iso_level(int level);
int dbs_iso_level();

// Control row 5: 1, 2 or 3 (2 after a failure or for a missing row, which
// is then created).
int dbs_perm_cache_state();
int dbs_set_perm_cache_state(int state);
void dbs_set_perm_cache_mode(int on);
int dbs_perm_cache_mode();
void dbs_clear_caches();

// Test seam: forgets the session (the client connection included).
void dbs_reset();
