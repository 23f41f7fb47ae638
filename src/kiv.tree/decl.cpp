/*
 * Translates between base-type numbers and names, and renders a declaration attribute word as
 * text. Each bit field, shifted down, indexes a table with a slot for every value its mask allows,
 * so those lookups need no range check.
 */
#include "kiv.tree/decl.h"

#include <cstring>

#include "util/util_fmt.h"

namespace {

constexpr int BT_COUNT = 20;

// The position in this table is the type's number, so inserting or reordering names renumbers the
// types.
const char* const bt_names[BT_COUNT] = {
    "*bad*",  "integer", "boolean", "enum",     "bindsite",    "collector", "connector",
    "compver", "processor", "product", "time",   "float",       "string",    "array",
    "table",  "generic", "*composite*", "void", "*pointer*", "binary",
};

// Field texts by value; null where the value has no name.
const char* const class_names[8] = {"ext", "loc", "frml", "glob", "memb", nullptr, nullptr, nullptr};
const char* const vis_names[4] = {nullptr, "public", "private", nullptr};
const char* const mut_short[4] = {nullptr, "const", "var", nullptr};
const char* const mut_long[4] = {nullptr, "constant", "variable", nullptr};
const char* const pass_short[4] = {nullptr, "ref", "val", nullptr};
const char* const pass_long[4] = {nullptr, "reference", "value", nullptr};

const char* or_empty(const char* s) { return s ? s : ""; }

}  // namespace

const char* decl_bt_name(int bt) {
  return bt >= 0 && bt < BT_COUNT ? bt_names[bt] : bt_names[0];
}

int decl_bt_by_name(const char* name) {
  if (!name) return 0;
  // Starting at 1 makes "*bad*" return 0 like an unknown name, which decl_is_bt_name relies on.
  for (int bt = 1; bt < BT_COUNT; bt++)
    if (strcmp(bt_names[bt], name) == 0) return bt;
  return 0;
}

int decl_is_bt_name(const char* name) { return decl_bt_by_name(name) != 0; }

const char* decl_attr_text(uint32_t attr, int long_form) {
  // Four words of at most 9 characters and three blanks.
  static char buf[64];
  const char* const* mut = long_form ? mut_long : mut_short;
  const char* const* pass = long_form ? pass_long : pass_short;
  // Example: 0x65 in the short form has class 1, visibility 1, mutability 2 and passing 1, giving
  // "loc public var ref".
  util_sprintf(buf, sizeof buf, "%s %s %s %s", or_empty(class_names[(attr & DECL_CLASS_MASK) >> 6]),
               or_empty(vis_names[(attr & DECL_VIS_MASK) >> 2]),
               or_empty(mut[(attr & DECL_MUT_MASK) >> 4]), or_empty(pass[attr & DECL_PASS_MASK]));
  return buf;
}
