// Shared parts of the entry kinds: field accessors and the flavor word of
// the symbol entries (DSYM, FSYM, TSYM).
#pragma once
#include <cstdint>

#include "util/kiv_assert.h"

// OENTRY_FIELD(TYPE, prefix, field, ftype) defines prefix_get_field and
// prefix_set_field (which returns 1) for one field of an entry record.
#define OENTRY_FIELD(TYPE, prefix, field, ftype)                          \
  inline ftype prefix##_get_##field(const TYPE* e) {                     \
    KIV_NIL(e);                                                           \
    return e->field;                                                      \
  }                                                                       \
  inline int prefix##_set_##field(TYPE* e, ftype v) {                     \
    KIV_NIL(e);                                                           \
    e->field = v;                                                         \
    return 1;                                                             \
  }

// Flavor word: how a symbol is passed, seen, changed and stored.  Printed by
// decl_attr_text (long form) as four words.
constexpr uint32_t FLV_REFERENCE = 0x1;  // bits 0-1
constexpr uint32_t FLV_VALUE = 0x2;
constexpr uint32_t FLV_PUBLIC = 0x4;     // bits 2-3
constexpr uint32_t FLV_PRIVATE = 0x8;
constexpr uint32_t FLV_CONSTANT = 0x10;  // bits 4-5
constexpr uint32_t FLV_VARIABLE = 0x20;
constexpr uint32_t FLV_EXT = 0x0;        // bits 6-8
constexpr uint32_t FLV_LOC = 0x40;
constexpr uint32_t FLV_FRML = 0x80;
constexpr uint32_t FLV_GLOB = 0xC0;
constexpr uint32_t FLV_MEMB = 0x100;
constexpr uint32_t FLV_CLASS_MASK = 0x1C0;
constexpr uint32_t FLV_VIS_MASK = 0xC;

// Exported: global and public.
inline int flavor_is_exported(uint32_t flavor) {
  return (flavor & FLV_CLASS_MASK) == FLV_GLOB && (flavor & FLV_VIS_MASK) == FLV_PUBLIC;
}
