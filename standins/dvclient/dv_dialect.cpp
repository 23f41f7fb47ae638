/*
 * Turns a statement in the product's SQL dialect into an action and, where needed, text meant for
 * SQLite. dv_dialect_rewrite first has mask_literals set quoted texts aside, then tries the
 * whole-statement rules of dv_rules, where the first match ends the work. If none matches, the
 * text rules run in turn, each on the result of the one before, and unmask puts the quoted texts
 * back. The compiled patterns sit in a second table with the same index as dv_rules, built once on
 * the first call that gets past the masking.
 */
#include "dvclient/dv_dialect.h"

#include <cstdlib>
// GCC 12 reports std::regex internals as maybe-uninitialized under the
// sanitizers; the warning is about the library, not this code.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <regex>
#include <vector>

// Whole-statement rules come first; the first that matches decides.  Text
// rules then rewrite in order.  Patterns see literals as "\x01N\x01".
const dv_rule dv_rules[] = {
    {"begin_work", nullptr, R"(^\s*begin\s+work\s*;?\s*$)", "", DVA_BEGIN},
    {"commit_work", nullptr, R"(^\s*commit\s+work\s*;?\s*$)", "", DVA_COMMIT},
    {"rollback_work", nullptr, R"(^\s*rollback\s+work\s*;?\s*$)", "", DVA_ROLLBACK},
    {"set_isolation", nullptr,
     R"(^\s*set\s+isolation\s+to\s+(dirty\s+read|committed\s+read|cursor\s+stability|repeatable\s+read)\s*;?\s*$)",
     "", DVA_NOOP},
    {"set_explain", nullptr, R"(^\s*set\s+explain\s+(on|off)\s*;?\s*$)", "", DVA_NOOP},
    {"set_lock_mode", nullptr, R"(^\s*set\s+lock\s+mode\s+to\s+(not\s+wait|wait(\s+\d+)?)\s*;?\s*$)", "",
     DVA_LOCK_MODE},
    {"modify_serial", nullptr,
     R"(^\s*alter\s+table\s+(\w+)\s+modify\s*\(\s*\w+\s+serial\s*\(\s*(\d+)\s*\)\s*\)\s*;?\s*$)", "",
     DVA_SET_SERIAL},
    {"create_database", nullptr,
     R"(^\s*create\s+database\s+([\w.@-]+)(?:\s+in\s+(\w+))?(\s+with\s+(buffered\s+)?log)?\s*;?\s*$)", "",
     DVA_CREATE_DB},
    {"drop_database", nullptr, R"(^\s*drop\s+database\s+([\w.@-]+)\s*;?\s*$)", "", DVA_DROP_DB},
    {"open_database", nullptr, R"(^\s*database\s+([\w.@-]+)\s*;?\s*$)", "", DVA_OPEN_DB},
    {"close_database", nullptr, R"(^\s*close\s+database\s*;?\s*$)", "", DVA_CLOSE_DB},
    {"grant_dba", nullptr, R"(^\s*grant\s+dba\s+to\s+(\w+)\s*;?\s*$)", "", DVA_GRANT_DBA},
    // Locks: SQLite locks the whole file, so a table lock only checks the table.
    {"lock_table", nullptr, R"(^\s*lock\s+table\s+(\w+)\s+in\s+(share|exclusive)\s+mode\s*;?\s*$)",
     "select 1 from $1 where 0", DVA_SQL},
    {"unlock_table", nullptr, R"(^\s*unlock\s+table\s+(\w+)\s*;?\s*$)", "select 1 from $1 where 0", DVA_SQL},
    {"statistics_all", nullptr, R"(^\s*update\s+statistics\s*;?\s*$)", "analyze", DVA_SQL},
    {"statistics_table", nullptr, R"(^\s*update\s+statistics\s+\w+\s+for\s+table\s+(\w+)[\s\S]*$)",
     "select 1 from $1 where 0", DVA_SQL},
    {"rename_table", nullptr, R"(^\s*rename\s+table\s+(\w+)\s+to\s+(\w+)\s*;?\s*$)",
     "alter table $1 rename to $2", DVA_SQL},
    // Text rules.
    {"select_unique", nullptr, R"(\bselect(\s+)unique\b)", "select$1distinct", DVA_SQL},
    {"unique_paren", "select|insert", R"(\(\s*unique\b)", "(distinct", DVA_SQL},
    {"matches", nullptr, R"(\bmatches\b)", "match", DVA_SQL},
    {"for_read_only", nullptr, R"(\s+for\s+read\s+only\s*;?\s*$)", "", DVA_SQL},
    {"serial", "create\\s+table", R"(\bserial\s*(\(\s*\d+\s*\))?)", "integer primary key autoincrement", DVA_SQL},
    {"varchar", "create\\s+table", R"((\w+)\s+(varchar|char|nchar)\s*\(\s*(\d+)\s*(,\s*\d+\s*)?\))",
     "$1 text check (length($1) <= $3)", DVA_SQL},
    {"byte", "create\\s+table", R"(\bbyte\b)", "blob", DVA_SQL},
    {"storage", "create\\s+table",
     R"(\)\s*((extent\s+size|next\s+size)\s+\d+\s*|lock\s+mode\s+(row|page|table)\s*)*;?\s*$)", ")", DVA_SQL},
};
const int dv_nrules = sizeof dv_rules / sizeof dv_rules[0];

namespace {

constexpr auto kFlags = std::regex::ECMAScript | std::regex::icase;
// Compared with the masked length, so quoted texts hardly count: a first literal of 20,000
// characters is down to three, \x01, 0 and \x01.
constexpr size_t kShortStatement = 8192;

struct compiled {
  std::regex applies, pattern;
  bool has_applies;
};

const std::vector<compiled>& rules() {
  static const std::vector<compiled> all = [] {
    std::vector<compiled> v;
    for (int i = 0; i < dv_nrules; i++) {
      const dv_rule& r = dv_rules[i];
      // The group makes the leading \s* hold for both words of select|insert; without it, a
      // statement with a blank before insert would not match.
      v.push_back({std::regex(std::string("^\\s*(") + (r.applies ? r.applies : "") + ")", kFlags),
                   std::regex(r.pattern, kFlags), r.applies != nullptr});
    }
    return v;
  }();
  return all;
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Sets the quoted texts aside as "\x01N\x01" (a double-quoted text becomes a
// single-quoted one) and turns each run of white space outside them into one
// blank, so that no pattern ever walks a long run.  false for an
// unterminated quote, or for a \x01 outside quotes (it would be taken for a
// set-aside text).
bool mask_literals(const std::string& in, std::string& masked, std::vector<std::string>& lits) {
  for (size_t i = 0; i < in.size(); i++) {
    char q = in[i];
    if (q == '\x01') return false;
    if (is_blank(q)) {
      if (masked.empty() || masked.back() != ' ') masked += ' ';
      continue;
    }
    if (q != '\'' && q != '"') {
      masked += q;
      continue;
    }
    std::string body;
    size_t j = i + 1;
    for (;; j++) {
      if (j >= in.size()) return false;
      if (in[j] == q) {
        // A doubled quote stands for one quote inside the text, so 'it''s' gives the body it's.
        if (j + 1 < in.size() && in[j + 1] == q) {
          body += q;
          j++;
          continue;
        }
        break;
      }
      body += in[j];
    }
    std::string lit = "'";
    // Single quotes are doubled again because the text is written back in single quotes: "it's"
    // comes out as 'it''s'.
    for (char c : body) lit += c == '\'' ? std::string("''") : std::string(1, c);
    lit += "'";
    masked += "\x01" + std::to_string(lits.size()) + "\x01";
    lits.push_back(lit);
    // j is at the closing quote, and the loop's i++ steps past it.
    i = j;
  }
  return true;
}

std::string unmask(const std::string& masked, const std::vector<std::string>& lits) {
  std::string out;
  for (size_t i = 0; i < masked.size(); i++) {
    if (masked[i] != '\x01') {
      out += masked[i];
      continue;
    }
    size_t end = masked.find('\x01', i + 1);
    // strtoul stops at the closing \x01. The inserted text is not scanned again, so a \x01 inside
    // a literal is not taken for a marker.
    out += lits[std::strtoul(masked.c_str() + i + 1, nullptr, 10)];
    i = end;
  }
  return out;
}

}  // namespace

// Returns 0 only when mask_literals refuses the text, and then leaves *out as it was. Otherwise it
// returns 1, even for a statement that no rule knows, which passes through with its white space
// shortened and its quotes made single. A null text counts as empty.
int dv_dialect_rewrite(const char* text, dv_rewrite* out) {
  std::string masked;
  std::vector<std::string> lits;
  if (!mask_literals(text ? text : "", masked, lits)) return 0;
  *out = dv_rewrite();
  const auto& cr = rules();
  // Commands and table definitions are short; a longer text is a query or
  // a change of rows, and only the text rules that apply to all see it.
  bool is_short = masked.size() <= kShortStatement;
  for (int i = 0; is_short && i < dv_nrules; i++) {
    const dv_rule& r = dv_rules[i];
    std::smatch m;
    // In a DVA_SQL rule without applies, a leading ^ marks a whole-statement pattern; a new one
    // that lacks it is skipped here and treated as a text rule below.
    if (r.action == DVA_SQL && r.applies == nullptr && r.pattern[0] != '^') continue;
    if (!std::regex_match(masked, m, cr[i].pattern)) continue;
    out->action = r.action;
    switch (r.action) {
      case DVA_LOCK_MODE: {
        std::string arg = m[1].str();
        bool not_wait = arg.size() >= 3 && (arg[0] == 'n' || arg[0] == 'N');
        // m[2] holds the blank and the digits, and atol skips the blank: not wait gives 0, wait 30
        // gives 30, plain wait gives -1.
        out->number = not_wait ? 0 : (m[2].matched ? std::atol(m[2].str().c_str()) : -1);
        return 1;
      }
      case DVA_SET_SERIAL:
        out->name = m[1].str();
        out->number = std::atol(m[2].str().c_str());
        return 1;
      case DVA_CREATE_DB:
        out->name = m[1].str();
        // sql carries the dbspace here, not a statement: create database stock in space1 gives
        // stock and space1. Without the in part it is empty.
        out->sql = m[2].str();
        return 1;
      case DVA_DROP_DB:
      case DVA_OPEN_DB:
      case DVA_GRANT_DBA:
        out->name = m[1].str();
        return 1;
      case DVA_SQL:
        // format fills in the groups, so rename table a to b becomes alter table a rename to b.
        out->sql = unmask(m.format(r.replacement), lits);
        return 1;
      default:
        return 1;
    }
  }
  // Text rules.
  static const std::regex create_table(R"(^\s*create\s+(temp\s+)?table\s+(\w+)[\s\S]*$)", kFlags);
  static const std::regex serial_seed(R"(\bserial\s*\(\s*(\d+)\s*\))", kFlags);
  std::smatch m;
  if (is_short && std::regex_match(masked, m, create_table)) {
    out->name = m[2].str();
    std::smatch s;
    // The seed has to be read before the serial text rule below replaces it. create table t (id
    // serial(100)) gives name t and number 100; a plain serial leaves the action at its default.
    if (std::regex_search(masked, s, serial_seed)) {
      out->action = DVA_CREATE_TABLE;
      out->number = std::atol(s[1].str().c_str());
    }
  }
  for (int i = 0; i < dv_nrules; i++) {
    const dv_rule& r = dv_rules[i];
    if (r.action != DVA_SQL || (r.applies == nullptr && r.pattern[0] == '^')) continue;
    // match_continuous ties the search to the start of the statement, so a create table rule
    // leaves a select alone and does not scan it.
    if (cr[i].has_applies &&
        (!is_short || !std::regex_search(masked, cr[i].applies, std::regex_constants::match_continuous)))
      continue;
    // In a create table, name varchar(20) becomes name text check (length(name) <= 20).
    masked = std::regex_replace(masked, cr[i].pattern, r.replacement);
  }
  out->sql = unmask(masked, lits);
  return 1;
}
