// Row helpers of the method tables (included only by them): CVBS_CALL(entry,
// arguments...) makes a row's call, which reports a table without the entry
// instead of calling it.
#pragma once
#include "kiv/op_cvbs.h"

#define CVBS_CALL(fn, ...)                                   \
  [](const engsvc& m, cvbs_args& a) -> intptr_t {           \
    if (!m.fn) {                                             \
      a.missing = 1;                                         \
      return 0;                                              \
    }                                                        \
    return (intptr_t)(m.fn(__VA_ARGS__));                    \
  }
// The parts of the argument record a row's call passes on.
#define S(k) a.s[k]
#define V(k) a.v[k]
#define G(k) a.g[k]
#define L(k) a.l[k]
#define SELF a.self
#define POOL a.pool
#define RES a.result

// Result element types of the rows.
constexpr int8_t CV = BT_CV;
constexpr int8_t BS = BT_BSITE;
constexpr int8_t NO = 0;

// A method without an operation.
#define CVBS_NONE(code, name) {code, name, 0, 0, 0, "", nullptr}
