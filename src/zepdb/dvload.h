// The dump loader zepdb_load_dvn: reads a dump from standard input and
// inserts its rows into a freshly created database.  The reading of the
// dump (header, acceleration-key sections, table blocks and records) is
// separate from the inserts, which go through hooks, so the reader can be
// driven without a database.
#pragma once
#include <string>

// Tables of a dump, in dump order.  The first seven take part in the
// selection of "-t" and "-x".
enum dvload_table {
  DVL_ATTRIB, DVL_BIND, DVL_BSITE, DVL_COMPVER, DVL_CONTROL, DVL_ELEMENT, DVL_PRODUCT,
  DVL_RELATE, DVL_RELEASE, DVL_ACCKEYS, DVL_TABLES
};
constexpr int DVL_COMMIT_EVERY = 100;          // records per transaction
constexpr long DVL_TEXT_CAPACITY = 2000000;    // characters of the record buffer
constexpr long DVL_BINARY_MAX = 1999997;       // bytes of a binary value
constexpr int DVL_ACCKEY_NAME_LIMIT = 500;     // buffer of a section item
constexpr int DVL_MAX_COLUMNS = 27;

struct dvload_header {
  std::string version, platform, schema;
  int number = -1;  // schema number, -1 for none
  bool bind_create = true, bind_wa = true, old_tables = false;
};

// One column value of a record; s holds string, text and binary bytes.
struct dvload_value {
  bool null = true;
  int i = 0;
  float f = 0;
  std::string s;
};

struct dvload_hooks {
  virtual ~dvload_hooks() = default;
  virtual bool default_key(int index, const char* name) = 0;
  virtual bool custom_keys_begin() = 0;
  virtual bool custom_key(const char* name) = 0;
  virtual bool table_begin(dvload_table t) = 0;
  // cols holds the values of the table's insert columns in statement order.
  virtual bool record(dvload_table t, dvload_value* cols) = 0;
  virtual bool batch_done(dvload_table t, int count) = 0;
  virtual bool table_end(dvload_table t) = 0;
};

const char* dvload_table_name(dvload_table t);
// The release-derived flags and schema number of a header's values.
void dvload_derive(dvload_header* h);
// Reads the header lines; false (with its message) when "version" is missing.
bool dvload_read_header(dvload_header* h);
// Reads sections and table blocks; false when a hook failed.  Malformed
// input ends the process through the dump reader.
bool dvload_read_body(const dvload_header& h, dvload_hooks* hooks, long load_time);

// Test seam for the schema update run in load mode when the dump's schema
// number differs from the installation's; it answers 1 on success.  Unset,
// the update is not available and the load fails.
void dvload_set_schema_update(int (*update)(const char* dbname));

// The whole program: arguments, open, header, sections, tables, versions,
// statistics, close.  Returns the exit status.
int dvload_main(int argc, char** argv);
