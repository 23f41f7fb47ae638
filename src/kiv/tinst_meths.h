// The method table: every method of every value type, with the code the
// compiler places in the instruction's argument byte, the opcode that runs
// it, its parameters and its result.  The executor reads it only to name
// methods in traces and to check trace names; the compiler compiles method
// calls from it.
#pragma once
#include <cstdint>

constexpr int TINST_NMETHS = 271;
constexpr int TINST_MAX_PARAMS = 9;

// Type modifiers of parameters and results: how the type follows from the
// base type given beside it and from the receiver.
constexpr int8_t TM_BASE = 0;     // the base type itself
constexpr int8_t TM_SELF = 1;     // the receiver's own type
constexpr int8_t TM_ARRAY = 2;    // an array of the base type
constexpr int8_t TM_ELEM = 3;     // the receiver's element type
constexpr int8_t TM_KEY = 4;      // the receiver's key type
constexpr int8_t TM_VALUE = 5;    // the receiver's value type
constexpr int8_t TM_KEYS = 6;     // an array of the receiver's key type
constexpr int8_t TM_VALUES = 7;   // an array of the receiver's value type

// A parameter ("a", "b", ...); an absent one is all zero.
struct tinst_param {
  const char* name;
  int8_t tmod;
  int8_t bt;
};

// One method.  A result of base type BT_VOID is none; BT_BAD with TM_BASE
// is a result (or parameters) this system does not know, for methods it has
// no operation for.
struct tinst_meth {
  const char* name;
  int8_t bt;         // receiver base type
  int16_t code;      // argument byte
  int8_t opcode;     // opcode that executes it
  int8_t modifies;   // the method changes or sets the receiver
  tinst_param params[TINST_MAX_PARAMS];
  int8_t rtmod;      // result type modifier
  int8_t rbt;        // result base type
};

extern const tinst_meth tinst_meths[TINST_NMETHS];

// The first row of receiver type bt with code; null when none.
const tinst_meth* tinst_find(int bt, int code);
// The number of parameters of m.
int tinst_nparams(const tinst_meth* m);
