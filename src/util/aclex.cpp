/*
 * Compiles pattern and action pairs into a rule set and walks a text with it. aclex_start opens a
 * scan, each aclex_next moves past one token and returns its action, and aclex_token_text then
 * gives the matched text. Rules and scans share the pool made by aclex_new, so a scan must be
 * ended while its rules still exist.
 */
#include "util/aclex.h"

#include <cstring>
#include <string>

#include "util/kiv_assert.h"
#include "util/srch.h"

aclex_rules* aclex_new(const char* const* rule_list) {
  KIV_NIL(rule_list);
  int ntexts = 0;
  while (rule_list[ntexts]) ntexts++;
  if (ntexts % 2 != 0) return nullptr;

  mtxid pool = MTX_OPEN("aclex rules");
  if (pool == MTXID_BAD) return nullptr;
  int n = ntexts / 2;
  auto* rules = static_cast<aclex_rules*>(mtx_alloc(pool, sizeof(aclex_rules)));
  auto* patterns = static_cast<regexp**>(mtx_alloc(pool, n * sizeof(regexp*)));
  auto* actions = static_cast<char**>(mtx_alloc(pool, n * sizeof(char*)));
  bool ok = rules && patterns && actions;
  for (int i = 0; ok && i < n; ++i) {
    // Each pattern gets a "^" in front, so that it matches at the scan position.
    const char* pattern = rule_list[2 * i];
    // Checked before the copy, so that snprintf cannot cut a pattern short: "^", 1021 characters
    // and the NUL take 1023 of the 1024 bytes.
    if (strlen(pattern) > ACLEX_MAX_PATTERN) {
      regexp_error_for(pattern, "pattern too long");
      ok = false;
      break;
    }
    char rule_copy[ACLEX_RULE_COPY];
    snprintf(rule_copy, sizeof rule_copy, "^%s", pattern);
    patterns[i] = regexp_compile(pool, rule_copy);
    const char* action = rule_list[2 * i + 1];
    actions[i] = static_cast<char*>(mtx_copy(pool, action, strlen(action) + 1));
    ok = patterns[i] && actions[i];
  }
  if (!ok) {
    // Closing the pool releases everything allocated so far, including patterns already compiled.
    mtx_close(pool);
    return nullptr;
  }
  rules->pool = pool;
  rules->nrules = n;
  rules->patterns = patterns;
  rules->actions = actions;
  return rules;
}

// The rules structure lies in its own pool, so this one close frees it too.
void aclex_free(aclex_rules* rules) {
  if (rules) mtx_close(rules->pool);
}

lscan* aclex_start(aclex_rules* rules, const char* text) {
  KIV_NIL(rules);
  KIV_NIL(text);
  auto* scan = static_cast<lscan*>(mtx_alloc(rules->pool, sizeof(lscan)));
  auto* copy = static_cast<char*>(mtx_copy(rules->pool, text, strlen(text) + 1));
  if (!scan || !copy) {
    if (scan) mtx_free(rules->pool, scan);
    if (copy) mtx_free(rules->pool, copy);
    return nullptr;
  }
  scan->rules = rules;
  scan->text = copy;
  scan->strptr = copy;
  scan->len = 0;
  scan->token = copy;
  return scan;
}

const char* aclex_next(lscan* scan) {
  KIV_NIL(scan);
  aclex_rules* rules = scan->rules;
  while (*scan->strptr != '\0') {
    // Longest match at the position; the earliest rule wins a tie.
    int best = -1;
    size_t best_len = 0;
    for (int i = 0; i < rules->nrules; ++i) {
      regexp* prog = rules->patterns[i];
      if (!regexp_exec_anchored(prog, scan->strptr)) continue;
      const char* matchstr = nullptr;
      int len = regexp_matched(prog, &matchstr, nullptr);
      KIV_ASSERT(matchstr == scan->strptr);
      // The strict comparison keeps the earlier rule on a tie. With "if" before "[a-z]+", the text
      // "if" goes to the first rule, and "iffy" to the second with 4 characters.
      if (len > 0 && static_cast<size_t>(len) > best_len) {
        best = i;
        best_len = static_cast<size_t>(len);
      }
    }
    // A character that no rule matches is dropped without notice, and the scan goes on at the next
    // one.
    if (best < 0) {
      scan->strptr++;
      continue;
    }
    const char* action = rules->actions[best];
    const char* start = scan->strptr;
    scan->strptr += best_len;
    if (strcmp(action, ACLEX_IGNORE) == 0) continue;
    // The search starts after the match and stops in front of the target, which is scanned next.
    // Without a target the rest of the text is skipped and the scan ends.
    if (strncmp(action, ACLEX_SKIPTO, strlen(ACLEX_SKIPTO)) == 0) {
      const char* target = action + strlen(ACLEX_SKIPTO);
      int rest = static_cast<int>(strlen(scan->strptr));
      int at = srch_find(scan->strptr, rest, target, static_cast<int>(strlen(target)));
      scan->strptr += at >= 0 ? at : rest;
      continue;
    }
    // The token points into the scan's copy and is not terminated, hence the separate length.
    scan->token = start;
    scan->len = best_len;
    return action;
  }
  return nullptr;
}

void aclex_end(lscan* scan) {
  KIV_NIL(scan);
  // Taken first, because the pool is reached through the scan that is about to be freed.
  mtxid pool = scan->rules->pool;
  mtx_free(pool, scan->text);
  mtx_free(pool, scan);
}

const char* aclex_token_text(lscan* scan) {
  KIV_NIL(scan);
  thread_local std::string buf = [] {
    std::string s;
    s.reserve(ACLEX_TOKEN_BUF);
    return s;
  }();
  buf.assign(scan->token, scan->len);
  return buf.c_str();
}
