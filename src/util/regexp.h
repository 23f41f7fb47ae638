// Regular expressions: a compiler from a pattern text to a compact program
// and a backtracking matcher (leftmost match; alternatives in pattern order;
// greedy "*" and "+").
//
// Syntax (bytes, no case folding): branches separated by "|"; pieces are an
// atom optionally followed by "*", "+" or "?"; atoms are "(" pattern ")"
// (groups 1 to 9, numbered by their "("), "^" (start of the subject), "$"
// (its end), ".", "[" class "]", "[^" class "]", "\" with any character, and
// runs of ordinary characters (a repetition after a run applies to its last
// character).  In a class, "]" or "-" first is a member, "a-z" is a range of
// unsigned codes and "-" last is a member.
//
// Every error is reported by regexp_error: message 4100 with severity 4,
// printed at once; the operation then gives null or 0.
//
// Programs live in the pool given to regexp_compile.  The group positions of
// the last regexp_exec stay in the program until the next one.
#pragma once
#include <cstdint>

#include "util/mtx.h"

constexpr int NSUBEXP = 10;             // group 0 (the whole match) and 1..9
constexpr int REGEXP_MAX_CODE = 32766;  // program bytes, magic byte included
constexpr unsigned char REGEXP_MAGIC = 0x9C;
constexpr int REGEXP_ERR_PATTERN_MAX = 100;  // pattern characters in an error text
constexpr int REGEXP_ERR_TEXT_MAX = 95;      // error characters in an error text
constexpr int32_t REGEXP_MSG_ERROR = 4100;   // "regular expression compilation error: %1"

struct regexp {
  const char* startp[NSUBEXP];  // group spans in the last subject; null when unmatched
  const char* endp[NSUBEXP];
  char regstart;        // the character every match begins with, or 0
  char reganch;         // the pattern can only match at the start of the subject
  const char* regmust;  // a literal every match contains, or null
  int regmlen;          // its length
  // Private to the unit.
  mtxid pool;
  char pattern[REGEXP_ERR_PATTERN_MAX + 1];  // head of the source, for match-time errors
  unsigned char* program;                    // REGEXP_MAGIC, then the nodes
};

// Compiles a pattern into the pool; null after an error.
regexp* regexp_compile(mtxid pool, const char* pattern);
// Frees a compiled program (null is ignored).
void regexp_free(regexp* prog);
// 1 when the pattern matches somewhere in the subject (the leftmost match,
// whose group positions are filled in), else 0.
int regexp_exec(regexp* prog, const char* subject);
// The same, trying a match only at the subject's first character.
int regexp_exec_anchored(regexp* prog, const char* subject);
// Compiles, matches once and frees: 1 or 0.
int regexp_match(mtxid pool, const char* pattern, const char* subject);
// Length of the whole match, its start and end stored where asked; -1 when
// the last exec did not match.
int regexp_matched(const regexp* prog, const char** start, const char** end);
// Number of groups matched, from group 1 up to the first unmatched one.
int regexp_nsub(const regexp* prog);
// Length of group n + 1 (n from 0 to 8), its span stored where asked; -1 when
// that group did not take part or n is out of range.
int regexp_sub(const regexp* prog, int n, const char** start, const char** end);
// Reports an error about the pattern being compiled or matched.
void regexp_error(const char* message);
// The same about a given pattern (one refused before compiling).
void regexp_error_for(const char* pattern, const char* message);
