// The engine database layer's common helpers: the SQL error report with its
// reaction to a lost connection, the statement trace, statements prepared
// once under fixed names, the generic id- and text-list fetches, fetched
// text values, name validation and the key lookup in text files.
//
// Main thread only.
#pragma once
#include <cstdint>
#include <cstdio>

#include "dvclient/dvclient.h"
#include "util/mtx.h"

constexpr int DBAD_LIST_START = 256;     // starting room of an id list
constexpr int DBAD_TEXT_MAX = 1024;      // characters of one fetched text
constexpr int DBAD_FILE_LINE_MAX = 530;  // characters of a line of a text file

// Reports the status of the last client call as numbered messages, naming
// the function; a lost connection with a database open calls the fatal
// handler once per report.
void dbad_sqlerr(const char* function);
// Calls the interpreted fatal handler.
void dbad_fatalerr();
// True when the last statement failed for a duplicate value.
int dbad_dup_key_error();
// "dorvane".
const char* dbad_dbms_name();

// The statement trace (ZEP_ENG_DEBUG at open): "<function> <text>\n" on
// standard output, flushed.  dbad_trace formats the text printf-style.
int dbad_trace_on();
void dbad_set_trace(int on);
void dbad_trace(const char* function, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Prepares text under name unless a statement of that name exists; a
// failure is reported under function.  1 or 0.
int dbad_prepare_once(const char* name, const char* text, const char* function);
// Runs a prepared statement again while it fails with -243/-111, at most 5
// more times; then writes retry_line to standard error.
void dbad_execute_retry(const char* name, const dv_var* in, int nin, const dv_var* out, int nout,
                        const char* retry_line);
// True when the last call left a failure (not 0, not 100).
inline bool dbad_failed() { return dv_sqlca.sqlcode != 0 && dv_sqlca.sqlcode != DV_NOTFOUND; }

// Generic fetches: the single integer column (null reads as -1), two
// integer columns, or the single text column (null reads as "") of all
// rows of a query, in pool memory; the empty list (the pair version 0)
// after a reported failure.
int32_t* dbad_fetch_entids(const char* statement, const dv_var* in, int nin, mtxid pool);
int dbad_fetch_entid_prs(const char* statement, const dv_var* in, int nin, int32_t** first,
                         int32_t** second, mtxid pool);
char** dbad_fetch_strarr(const char* statement, const dv_var* in, int nin, mtxid pool);
// An id list with room for ids, grown by half when full.
struct dbad_idlist {
  mtxid pool;
  int32_t* ids = nullptr;
  int count = 0, room = 0;
  explicit dbad_idlist(mtxid p) : pool(p) {}
  bool add(int32_t id);
  bool grow();
  // Ends the list with 0 and trims it; null when memory ran out.
  int32_t* finish();
};

// The fetched value as a terminated text in pool memory (old grown when
// given); the library's buffer is freed and the size reset to -1.  The empty
// text for a null value; null when allocation fails.
char* dbad_blob_to_string(dv_blob* blobp, char* old, mtxid pool);

// Name validation: not empty, at most limit characters, only ASCII letters,
// digits and the extra characters.  Messages 14512, 14511, 14507 unless
// quiet.  1 or 0.
int dbad_valid_name(const char* name, const char* extra, int limit, int quiet);
int dbad_check_name(const char* name, const char* extra, int limit);
int dbad_check_name_quiet(const char* name, const char* extra, int limit);

// The text after the first "=" of the first line of the open file that
// begins with key and holds a "="; null when none.  Valid until the next
// call.
const char* dbad_get_file_value(FILE* file, const char* key);

// The pointer; a null one prints "Illegal nil pointer: ..." and aborts.
const void* dbad_nil_check(const void* p, const char* file, int line);
