// The dialect rewriter: turns a statement text of the server dialect into
// either a statement for the SQLite back end or a state change of the
// client.  One table of rules, tried in order; literals are set aside first,
// so that no rule ever rewrites inside a quoted text.
#pragma once
#include <string>

enum dv_action {
  DVA_SQL,           // run sql
  DVA_CREATE_TABLE,  // run sql, then seed the serial counter of name at number - 1
  DVA_BEGIN,
  DVA_COMMIT,
  DVA_ROLLBACK,
  DVA_NOOP,          // accepted, nothing to do (isolation, explain)
  DVA_LOCK_MODE,     // number: seconds to wait, -1 without end, 0 not at all
  DVA_SET_SERIAL,    // the serial counter of table name starts at number
  DVA_CREATE_DB,     // name: the database; sql: the dbspace, or empty
  DVA_DROP_DB,
  DVA_OPEN_DB,       // name: the database, opened shared (the open one is closed first)
  DVA_CLOSE_DB,
  DVA_GRANT_DBA,     // name: the user; recorded in the table dv_grants
};

struct dv_rewrite {
  dv_action action = DVA_SQL;
  std::string sql;
  std::string name;
  long number = 0;
};

struct dv_rule {
  const char* name;
  const char* applies;  // a statement start the rule is limited to, or nullptr
  const char* pattern;  // ECMAScript, case ignored
  const char* replacement;
  dv_action action;     // DVA_SQL: a text rule; else the whole statement matches
};
extern const dv_rule dv_rules[];
extern const int dv_nrules;

// 1 with out filled; 0 for a text with an unterminated quote.
int dv_dialect_rewrite(const char* text, dv_rewrite* out);
