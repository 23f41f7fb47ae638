// Rule lexer: splits a text into tokens by a list of rules, each a regular
// expression and an action.  At every position the rule with the longest
// match wins (the earliest rule on a tie); matches of length 0 do not count.
// The action names the token, or is "ignore" (drop the match), or is
// "skipto:" followed by a text (drop the match and everything up to the next
// occurrence of that text, which is then scanned like any other text).
//
// A scan lives in its rules' pool: end it before freeing the rules.  One
// thread only (the token text buffer is shared).
#pragma once
#include <cstddef>

#include "util/mtx.h"
#include "util/regexp.h"

constexpr size_t ACLEX_RULE_COPY = 1024;                   // "^", the pattern and a NUL
constexpr size_t ACLEX_MAX_PATTERN = ACLEX_RULE_COPY - 3;  // 1021 characters
constexpr size_t ACLEX_TOKEN_BUF = 1024;                   // initial token text buffer
constexpr const char* ACLEX_IGNORE = "ignore";
constexpr const char* ACLEX_SKIPTO = "skipto:";

struct aclex_rules {
  mtxid pool;  // own pool, no parent
  int nrules;
  regexp** patterns;
  char** actions;
};

struct lscan {
  aclex_rules* rules;
  char* text;          // copy of the scanned text
  const char* strptr;  // scan position
  size_t len;          // length of the last token
  const char* token;   // where the last token begins
};

// Rules from a null-terminated list: pattern, action, pattern, action, ...
// Null when the list holds an odd number of texts, a pattern is longer than
// ACLEX_MAX_PATTERN or does not compile.
aclex_rules* aclex_new(const char* const* rule_list);
void aclex_free(aclex_rules* rules);
// A scan over a copy of the text, positioned at its start; null when out of memory.
lscan* aclex_start(aclex_rules* rules, const char* text);
// Action text of the next token, or null at the end.
const char* aclex_next(lscan* scan);
void aclex_end(lscan* scan);
// Text of the last token, valid until the next call.
const char* aclex_token_text(lscan* scan);
