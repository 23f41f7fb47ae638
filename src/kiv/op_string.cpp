// Strings: CONCAT, MATCH, and the string methods (STRING, PSTRING).
#include <cstring>
#include <iterator>
#include <string>

#include "kiv/bnry.h"
#include "kiv/dstr.h"
#include "kiv/dutl.h"
#include "kiv/op_method.h"
#include "kiv/op_typed.h"
#include "kiv/op_util.h"
#include "util/regexp.h"

namespace {

// The text of a set string ("" for one whose storage has moved away).
const char* text_of(const dval* d, int32_t* len = nullptr) {
  const dstr* b = dstr_read(d);
  if (len) *len = b ? dstr_length(b) : 0;
  return b ? dstr_text(b) : "";
}

dval blank() { return op_util_scalar(BT_VOID, 0); }

// The binary string operators: L from the top, R the operand (swapped by
// argument byte 1), both strings.
int string_pair(xcon* x, const dval** l, const dval** r) {
  if (!op_util_pair(x, l, r)) return 0;
  if (dval_get_basetype(*l) != BT_STRING || dval_get_basetype(*r) != BT_STRING)
    return op_util_wrong_type(x, "string operands", *l, *r);
  return 1;
}

// --- Methods ---------------------------------------------------------------------

// The receiver's block for reading; an empty one in the pool when its
// storage has moved.
const dstr* receiver(op_call& c) {
  const dstr* b = dstr_read(c.recv.cell);
  return b ? b : dstr_create(c.pool, nullptr, 0);
}

// The receiver's block for changing in place (a shared one is replaced by a
// copy of its own first); an empty one in the pool when its storage has
// moved; null when memory runs out.
dstr* writable_receiver(op_call& c) {
  if (!dstr_read(c.recv.cell)) return dstr_create(c.pool, nullptr, 0);
  return dstr_writable(c.recv.cell);
}

int give_text(op_call& c, dstr* text) {
  if (!text) return op_util_no_memory();
  return c.give(op_util_owned(BT_STRING, c.pool, text));
}

// A value an operation built in a result cell; 0 when it failed.
int give_built(op_call& c, int ok, const dval& v) { return ok ? c.give(v) : 0; }

int m_length(op_call& c) {
  int32_t n;
  text_of(c.recv.cell, &n);
  return c.give(op_util_scalar(BT_INTEGER, n));
}

// substr(a, b): b characters from a (b -1: to the end).
int m_substr(op_call& c) {
  dval* a = c.arg(0, BT_INTEGER, false);
  dval* b = a ? c.arg(1, BT_INTEGER, false) : nullptr;
  const dstr* r = b ? receiver(c) : nullptr;
  if (!b) return 0;
  return give_text(c, r ? dstr_substr(c.pool, r, dval_get_ival(a), dval_get_ival(b)) : nullptr);
}

int m_rest(op_call& c) {
  dval* a = c.arg(0, BT_INTEGER, false);
  if (!a) return 0;
  const dstr* r = receiver(c);
  return give_text(c, r ? dstr_substr(c.pool, r, dval_get_ival(a), -1) : nullptr);
}

// parse(pattern, all): the texts the pattern's groups matched.
int m_parse(op_call& c) {
  dval* a = c.arg(0, BT_STRING, true);
  dval* b = a ? c.arg(1, BT_BOOLEAN, false) : nullptr;
  const dstr* r = b ? receiver(c) : nullptr;
  if (!r) return b ? op_util_no_memory() : 0;
  dval res = blank();
  return give_built(c, dstr_match_groups(c.pool, r, text_of(a), dval_get_ival(b), &res), res);
}

// chop(suffix): the suffix removed from the receiver in place.
int m_chop(op_call& c) {
  dval* a = c.arg(0, BT_STRING, true);
  if (!a) return 0;
  int32_t n;
  const char* suffix = text_of(a, &n);
  dstr* r = writable_receiver(c);
  if (!r) return op_util_no_memory();
  if (n > 0) dstr_remove_suffix(r, suffix, n);
  return c.pform ? 1 : give_text(c, dstr_dup(c.pool, r));
}

// replace(pattern, replacement, all): the receiver becomes the substituted
// text (its old storage freed, the new one moved into its pool).
int m_replace(op_call& c) {
  dval* a = c.arg(0, BT_STRING, true);
  dval* b = a ? c.arg(1, BT_STRING, true) : nullptr;
  dval* all = b ? c.arg(2, BT_BOOLEAN, false) : nullptr;
  const dstr* r = all ? receiver(c) : nullptr;
  if (!r) return all ? op_util_no_memory() : 0;
  dval res = blank();
  if (!dstr_substitute(c.pool, r, text_of(a), text_of(b), dval_get_ival(all), &res)) return 0;
  if (!dutl_assign(c.recv.cell, &res, 0)) return op_util_no_memory();
  return c.pform ? 1 : give_text(c, dstr_dup(c.pool, receiver(c)));
}

int index_of(op_call& c, bool regex, bool last) {
  dval* a = c.arg(0, BT_STRING, true);
  const dstr* r = a ? receiver(c) : nullptr;
  if (!r) return a ? op_util_no_memory() : 0;
  dval res = blank();
  int ok = regex ? dstr_regexp_index(c.pool, r, text_of(a), &res, last)
                 : dstr_index(r, text_of(a), &res, last);
  return give_built(c, ok, res);
}
int m_index(op_call& c) { return index_of(c, false, false); }
int m_rindex(op_call& c) { return index_of(c, false, true); }
int m_regindex(op_call& c) { return index_of(c, true, false); }
int m_rregindex(op_call& c) { return index_of(c, true, true); }

// extract(pattern, cut): the matched text, removed from the receiver with cut.
int m_extract(op_call& c) {
  dval* a = c.arg(0, BT_STRING, true);
  dval* cut = a ? c.arg(1, BT_BOOLEAN, false) : nullptr;
  // With cut the receiver changes in place.
  dstr* r = cut ? writable_receiver(c) : nullptr;
  if (!r) return cut ? op_util_no_memory() : 0;
  dval res = blank();
  return give_built(c, dstr_regexp_extract(c.pool, r, text_of(a), dval_get_ival(cut), &res), res);
}

int m_split(op_call& c) {
  dval* a = c.arg(0, BT_STRING, true);
  const dstr* r = a ? receiver(c) : nullptr;
  if (!r) return a ? op_util_no_memory() : 0;
  dval res = blank();
  return give_built(c, dstr_split(c.pool, r, text_of(a), &res), res);
}

// to_kivran: the value whose text form the receiver holds, as a generic.
int m_to_kivran(op_call& c) {
  int32_t n;
  const char* text = text_of(c.recv.cell, &n);
  dval res = blank();
  if (!dutl_asc2dval(c.pool, text, text + n, &res)) return 0;
  dval_set_generic(&res, 1);
  return c.give(res);
}

int m_hex2bin(op_call& c) {
  const dstr* r = receiver(c);
  bnry* b = r ? bnry_from_hex(c.pool, r) : nullptr;
  if (!b) return op_util_no_memory();
  return c.give(op_util_owned(BT_BINARY, c.pool, b));
}

const op_method string_methods[] = {
    {op_meth::LENGTH, "length", 0, 0, m_length},
    {op_meth::SUBSTR, "substr", 0, 2, m_substr},
    {op_meth::PARSE, "parse", 0, 2, m_parse},
    {op_meth::REST, "rest", 0, 1, m_rest},
    {op_meth::CHOP, "chop", 0, 1, m_chop},
    {op_meth::REPLACE, "replace", 0, 3, m_replace},
    {op_meth::INDEX, "index", 0, 1, m_index},
    {op_meth::RINDEX, "rindex", 0, 1, m_rindex},
    {op_meth::REGINDEX, "regindex", 0, 1, m_regindex},
    {op_meth::RREGINDEX, "rregindex", 0, 1, m_rregindex},
    {op_meth::EXTRACT, "extract", 0, 2, m_extract},
    {op_meth::SPLIT, "split", 0, 1, m_split},
    {op_meth::TO_KIVRAN, "to_kivran", 0, 0, m_to_kivran},
    {op_meth::HEX2BIN, "hex2bin", 0, 0, m_hex2bin},
    // Listed by the method table; this system has no operation for them.
    {op_meth::GET_CHAR_COUNT, "getCharCount", 0, 0, nullptr},
    {op_meth::LENGTH_IN_ACP, "lengthInACP", 0, 0, nullptr},
    {op_meth::SUBSTR_IN_CHARS, "substr_in_chars", 0, 2, nullptr},
};

}  // namespace

// CONCAT: a new string, L followed by R, replaces the top.
int op_concat(xcon* x) {
  const dval *l, *r;
  if (!string_pair(x, &l, &r)) return 0;
  mtxid pool = op_util_pool(x);
  if (pool == MTXID_BAD) return 0;
  int32_t ln, rn;
  const char* lt = text_of(l, &ln);
  const char* rt = text_of(r, &rn);
  if (int64_t(ln) + rn > DSTR_MAX_LENGTH) return op_util_fail(x, "string too long");
  dstr* out = dstr_create(pool, nullptr, 0);
  if (out) out = dstr_reserve(pool, out, ln + rn);
  if (out && ln) out = dstr_append(pool, out, lt, ln);
  if (out && rn) out = dstr_append(pool, out, rt, rn);
  if (!out) return op_util_no_memory();
  op_util_replace_top(x, op_util_owned(BT_STRING, pool, out));
  return exec_next(x);
}

// MATCH: whether the regular expression R matches somewhere in L.  A
// pattern that does not compile (reported at once) fails the instruction.
int op_match(xcon* x) {
  const dval *l, *r;
  if (!string_pair(x, &l, &r)) return 0;
  mtxid pool = op_util_pool(x);
  if (pool == MTXID_BAD) return 0;
  regexp* prog = regexp_compile(pool, text_of(r));
  if (!prog) return 0;
  int hit = regexp_exec(prog, text_of(l));
  regexp_free(prog);
  op_util_replace_top(x, op_util_scalar(BT_BOOLEAN, hit != 0));
  return exec_next(x);
}

int op_string(xcon* x) {
  return op_method_run(x, BT_STRING, "string", string_methods, std::size(string_methods));
}
