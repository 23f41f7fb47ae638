// What zepdb's front end offers its workers: the administrator check, the
// interrupted flag, the database product's name and the message routing.
// Every worker reports through Msg_Print (platform/message.h) with the
// types below; the front end decides where each type lands.
#pragma once

#include "platform/interrupt.h"  // interrupt_IsSet: the interrupted flag
#include "platform/message.h"

#define ZEPDB_DBMS_DORVANE "dorvane"
#define ZEPDB_DBMS_ORACLE "oracle"
#define ZEPDB_ADMIN_DEFAULT "zep_root"
constexpr int ZEPDB_DBMS_MAX = 99;  // characters of the product name

// Message types of the tools' wording.
enum {
  ZEPDB_TRACE = MSG_DEBUG,  // only with ZEP_DEBUG set
  ZEPDB_NOTE = MSG_OUT,
  ZEPDB_WARNING = MSG_WARNING,
  ZEPDB_ERROR = MSG_ERROR,
  ZEPDB_FATAL = MSG_FATAL,
};

// The database product chosen at start-up ("dorvane" until then).
const char* zepdb_dbms(void);
// Sets it (cut to ZEPDB_DBMS_MAX characters); tests and start-up only.
void zepdb_set_dbms(const char* name);
int zepdb_dbms_is(const char* name);

// 1 when the calling user is the administrator account, else 0 after an
// error message; platform_errno is 0 when the caller simply is someone
// else, and only then does a worker add its own "Must be ..." error.
int zepdb_check_admin(void);
// zepdb_check_admin, then, when it failed with platform_errno 0, the error
// text given (a format taking the administrator's name as its one %s, or a
// plain text).  1 when the caller is the administrator.
int zepdb_require_admin(const char* error_text);
// 1 when this process runs as the administrator account; no message.
int zepdb_caller_is_admin(void);
// The administrator's name for messages ("zep_root" when none is known).
const char* zepdb_admin_name(void);

// 1 after printing the note (type 1) when the interrupted flag is set.
int zepdb_canceled(const char* note);
// From here on Ctrl-C is ignored and the flag is cleared: clean-up runs
// to its end.
void zepdb_cleanup_mode(void);

// Message routing: every type to standard error (while standard output
// carries data), or every type to a file that standard error is reopened
// onto.  zepdb_route_file answers 0 when the file cannot be opened.
void zepdb_route_stderr(void);
int zepdb_route_file(const char* path);
void zepdb_route_default(void);

// Runs this program again with the same words as the administrator account
// (its password from the router's posts) and waits: 1 when the run
// exited with 0.  argv is the program's own vector.
int zepdb_run_as_admin(int argc, const char* const* argv);
