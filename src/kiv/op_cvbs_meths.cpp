// Method names for traces: the component-version and bind-site rows and the
// methods of the typed operators (codes of their argument byte).
#include <cstring>

#include "kiv/op_cvbs.h"
#include "kiv/op_typed.h"

namespace {

struct typed_method {
  int bt;
  int code;
  const char* name;
  int nparams;
};

using namespace op_meth;

const typed_method typed_methods[] = {
    // Strings.
    {BT_STRING, LENGTH, "length", 0}, {BT_STRING, SUBSTR, "substr", 2},
    {BT_STRING, PARSE, "parse", 2}, {BT_STRING, REST, "rest", 1}, {BT_STRING, CHOP, "chop", 1},
    {BT_STRING, REPLACE, "replace", 3}, {BT_STRING, INDEX, "index", 1},
    {BT_STRING, RINDEX, "rindex", 1}, {BT_STRING, REGINDEX, "regindex", 1},
    {BT_STRING, RREGINDEX, "rregindex", 1}, {BT_STRING, EXTRACT, "extract", 2},
    {BT_STRING, SPLIT, "split", 1}, {BT_STRING, TO_KIVRAN, "to_kivran", 0},
    {BT_STRING, HEX2BIN, "hex2bin", 0}, {BT_STRING, GET_CHAR_COUNT, "getCharCount", 0},
    {BT_STRING, LENGTH_IN_ACP, "lengthInACP", 0},
    {BT_STRING, SUBSTR_IN_CHARS, "substr_in_chars", 2},
    // Arrays.
    {BT_ARRAY, JOIN, "join", 1}, {BT_ARRAY, PUSH, "push", 1}, {BT_ARRAY, POP, "pop", 0},
    {BT_ARRAY, ASIZE, "size", 0}, {BT_ARRAY, MIN, "min", 0}, {BT_ARRAY, MAX, "max", 0},
    {BT_ARRAY, INSERT, "insert", 2}, {BT_ARRAY, ADELETE, "delete", 1},
    {BT_ARRAY, SHIFT, "shift", 0}, {BT_ARRAY, UNSHIFT, "unshift", 1},
    {BT_ARRAY, ACLEAR, "clear", 0}, {BT_ARRAY, SORT, "sort", 0},
    {BT_ARRAY, CONCATENATE, "concatenate", 1},
    // Tables.
    {BT_TABLE, INDEX, "index", 1}, {BT_TABLE, TDELETE, "delete", 1},
    {BT_TABLE, EXISTS, "exists", 1}, {BT_TABLE, TCLEAR, "clear", 0},
    {BT_TABLE, SET_DEFAULT, "set_default", 1}, {BT_TABLE, SET_SIZE, "set_size", 1},
    {BT_TABLE, KEYS, "keys", 0}, {BT_TABLE, VALUES, "values", 0}, {BT_TABLE, TSIZE, "size", 0},
    // Floats.
    {BT_FLOAT, ACOS, "acos", 0}, {BT_FLOAT, ASIN, "asin", 0}, {BT_FLOAT, ATAN, "atan", 0},
    {BT_FLOAT, SIN, "sin", 0}, {BT_FLOAT, COS, "cos", 0}, {BT_FLOAT, TAN, "tan", 0},
    {BT_FLOAT, ABS, "abs", 0}, {BT_FLOAT, LOG, "log", 0}, {BT_FLOAT, EXP, "exp", 0},
    {BT_FLOAT, SQRT, "sqrt", 0},
    // Binaries.
    {BT_BINARY, LENGTH, "length", 0}, {BT_BINARY, BIN2HEX, "bin2hex", 0},
    {BT_BINARY, CONCATENATE, "concatenate", 1}, {BT_BINARY, SLICE, "slice", 2},
};

const char* trace_name(int bt) {
  switch (bt) {
    case BT_CV: return "compver";
    case BT_BSITE: return "bindsite";
    case BT_ARRAY: return "array";
    case BT_TABLE: return "table";
    default: return nullptr;
  }
}

}  // namespace

const cvbs_row* cvbs_find_row(const cvbs_row* rows, size_t n, int code) {
  for (size_t i = 0; i < n; i++)
    if (rows[i].code == code) return &rows[i];
  return nullptr;
}

void exec_method_info(int bt, int code, const char** type_name, const char** method_name,
                      int* count) {
  const char* name = nullptr;
  int n = 0;
  if (bt == BT_CV || bt == BT_BSITE) {
    size_t nrows;
    const cvbs_row* rows = bt == BT_CV ? cvbs_cv_rows(&nrows) : cvbs_bs_rows(&nrows);
    if (const cvbs_row* row = cvbs_find_row(rows, nrows, code)) {
      name = row->name;
      n = int(strlen(row->params));
    }
  } else {
    for (const typed_method& m : typed_methods)
      if (m.bt == bt && m.code == code) {
        name = m.name;
        n = m.nparams;
        break;
      }
  }
  if (type_name) *type_name = trace_name(bt);
  if (method_name) *method_name = name;
  if (count) *count = n;
}
