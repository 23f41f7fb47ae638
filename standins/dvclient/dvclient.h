// The database client: one connection per process to a database of the
// database server, embedded-SQL style.  Every call leaves its outcome in the
// status area dv_sqlca, read right after the call: sqlcode 0 success, 100 no
// (more) rows, negative an error; isam the secondary code, or after a
// successful insert into a table with a serial column the serial value given
// to the new row.  Statement texts are the server dialect's; the back end
// translates them.  Prepared statements and cursors are named and stay valid
// for the life of the connection.
#pragma once
#include <climits>

struct dv_sqlca_t {
  int sqlcode;
  int isam;
};
extern dv_sqlca_t dv_sqlca;

// Codes the callers tell apart.
constexpr int DV_NOTFOUND = 100;
constexpr int DV_DUPLICATE = -239;     // with isam DV_ISAM_DUPKEY
constexpr int DV_IN_USE = -425;        // open: another session holds the database
constexpr int DV_NOT_ONLINE = -529;    // the server is not on-line
constexpr int DV_NO_DATABASE = -329;   // open: no such database
constexpr int DV_NOT_SELECTED = -349;  // a statement with no database open
constexpr int DV_NOT_ONE_ROW = -284;   // a singleton select found more than one row
constexpr int DV_SYNTAX = -201;
constexpr int DV_NO_TABLE = -206;
constexpr int DV_NO_COLUMN = -217;
constexpr int DV_EXISTS = -310;        // create: the object already exists
constexpr int DV_TOO_LONG = -1279;     // a text longer than its column
constexpr int DV_NO_NULL = -391;       // null into a not-null column
constexpr int DV_BUSY = -244;          // with isam DV_ISAM_BUSY
constexpr int DV_WRITE_FAILED = -271;  // with isam DV_ISAM_FULL
constexpr int DV_NO_STATEMENT = -410;  // unknown statement or cursor name
constexpr int DV_CURSOR_STATE = -404;  // cursor not open, or not an insert cursor
constexpr int DV_IN_TRANSACTION = -535;  // begin work inside a transaction
constexpr int DV_NO_TRANSACTION = -255;  // commit or rollback outside one
constexpr int DV_ALREADY_OPEN = -759;
constexpr int DV_FAILED = -1;          // any other failure of the back end

constexpr int DV_ISAM_DUPKEY = -100;
constexpr int DV_ISAM_LOCKED = -107;
constexpr int DV_ISAM_USERS = -129;
constexpr int DV_ISAM_FULL = -131;
constexpr int DV_ISAM_BUSY = -143;

// An integer host variable holding this value is SQL NULL (dv_set_null).
constexpr int DV_NULL_INT = INT_MIN;

// A text or byte value.  For a fetch the client allocates data (malloc) and
// sets size and ind; the caller copies the bytes and calls dv_blob_free.  For
// an input the caller's data and size are sent; ind below 0 sends NULL.
struct dv_blob {
  char* data;
  int size;
  int ind;
};
void dv_blob_free(dv_blob* blob);

// A host variable: its type, where it lives and its null indicator (may be
// NULL).  Inputs: an indicator below 0, an integer DV_NULL_INT or a NULL text
// sends NULL.  Outputs: the indicator is set to -1 for a NULL column and to 0
// otherwise, or to the column's full length when a text did not fit its
// buffer (the buffer then holds the cut text); a NULL integer reads as
// DV_NULL_INT, a NULL text as "".
enum dv_type { DV_INT = 1, DV_FLOAT = 2, DV_CHAR = 3, DV_BLOB = 4 };
struct dv_var {
  dv_type type;
  void* data;  // int*, double*, char* (NUL-ended; for output a buffer of size bytes), dv_blob*
  int size;
  int* ind;
};
inline dv_var dv_int(int* v, int* ind = nullptr) { return {DV_INT, v, 0, ind}; }
inline dv_var dv_float(double* v, int* ind = nullptr) { return {DV_FLOAT, v, 0, ind}; }
inline dv_var dv_char(char* buf, int size, int* ind = nullptr) { return {DV_CHAR, buf, size, ind}; }
inline dv_var dv_text(const char* text) { return {DV_CHAR, const_cast<char*>(text), 0, nullptr}; }
inline dv_var dv_blobvar(dv_blob* b) { return {DV_BLOB, b, 0, nullptr}; }

// Marks an integer input as SQL NULL.
void dv_set_null(int* value);

// 1. Run-time services: the process hands over its allocation functions once
// before the first open (NULL entries keep malloc and free).
struct dv_services {
  void* (*alloc)(unsigned long size);
  void (*release)(void* p);
};
void dv_register_services(const dv_services* services);

// 2. A connection setting "NAME=value".  Kept in the client's own memory,
// never in the environment.  DORVANESERVER and DORVANEDIR place the
// databases; a setting the back end does not need (the password among them)
// is accepted and dropped.
void dv_setenv(const char* setting);
// The kept value of a setting, or NULL.  Never gives the password.
const char* dv_getenv(const char* name);

// 3. Open a database by its server-side name ("name" or "name@server"),
// shared (exclusive 0) or exclusive (1); close it.
void dv_open(const char* name, int exclusive);
void dv_close();
int dv_is_open();

// 4. Transactions.
void dv_begin();
void dv_commit();
void dv_rollback();

// 5.-7. Statements by text: run once, run with input values, or a
// single-row query with input and output values (100 when no row, -284
// when more than one).
void dv_exec_immediate(const char* text);
void dv_exec(const char* text, const dv_var* in, int nin);
void dv_select_into(const char* text, const dv_var* in, int nin, const dv_var* out, int nout);

// 8. Named statements and cursors.  A cursor declared for an insert
// statement is an insert cursor: dv_put adds a row.
void dv_prepare(const char* name, const char* text);
int dv_find(const char* name);  // 1 when a statement or cursor has this name
void dv_declare(const char* cursor, const char* statement);
void dv_open_cursor(const char* cursor, const dv_var* in, int nin);
void dv_fetch(const char* cursor, const dv_var* out, int nout);
void dv_put(const char* cursor, const dv_var* in, int nin);
void dv_close_cursor(const char* cursor);
void dv_free(const char* name);

// 9. Run a named statement; for a single-row query with output values.
void dv_execute(const char* name, const dv_var* in, int nin, const dv_var* out, int nout);

// Test seams.  A fault makes the next count statements whose name or text
// contains pattern (an empty pattern matches every statement) fail with the
// given codes without running; dv_fault_clear drops them.  The trace hook
// sees each statement text as the caller passed it.
void dv_fault_inject(const char* pattern, int count, int sqlcode, int isam);
void dv_fault_clear();
void dv_set_trace(void (*hook)(const char* text));
// Closes the connection and forgets every setting, statement and fault.
void dv_reset();
