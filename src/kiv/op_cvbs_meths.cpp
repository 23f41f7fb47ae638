// Method lookup by code: a row of one opcode's table, and a method of any
// receiver type from the method table (for the traces).
#include "kiv/op_cvbs.h"
#include "kiv/tinst_meths.h"

namespace {

// The receiver types whose methods are traced as method calls.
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
  const tinst_meth* m = tinst_find(bt, code);
  if (type_name) *type_name = trace_name(bt);
  if (method_name) *method_name = m ? m->name : nullptr;
  if (count) *count = m ? tinst_nparams(m) : 0;
}
