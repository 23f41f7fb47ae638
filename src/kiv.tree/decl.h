// Declarations: base-type names and the attribute word of declared names.
#pragma once
#include <cstdint>

// The base type's name ("integer", "*composite*" ...); "*bad*" for 0 and for
// numbers outside 0..19.
const char* decl_bt_name(int bt);
// The number of a base-type name; 0 for a text that names none.
int decl_bt_by_name(const char* name);
// Nonzero for a base-type name other than "*bad*".
int decl_is_bt_name(const char* name);

// Fields of the declaration attribute word.
constexpr uint32_t DECL_PASS_MASK = 0x3;     // 1 ref, 2 val
constexpr uint32_t DECL_VIS_MASK = 0xC;      // 1 public, 2 private (bits 2-3)
constexpr uint32_t DECL_MUT_MASK = 0x30;     // 1 const, 2 var (bits 4-5)
constexpr uint32_t DECL_CLASS_MASK = 0x1C0;  // 0 ext, 1 loc, 2 frml, 3 glob, 4 memb
// "%s %s %s %s": storage class, visibility, mutability, passing, each empty
// when its field holds another value; long_form writes "constant",
// "variable", "reference" and "value".  A shared buffer, valid until the
// next call.
const char* decl_attr_text(uint32_t attr, int long_form = 0);
