// The built-in attribute types every attribute type derives from, and the
// built-in attributes that are columns of the component-version record.
// Both tables are resolved against the root model on first use; a failed
// resolution is retried on the next use.
//
// Main thread only.
#pragma once
#include "kiv/dval.h"
#include "kiv/engsvc.h"
#include "util/mtx.h"

struct ama_bltin_type {
  const char* name;
  int base_type;  // BT_BOOLEAN, BT_INTEGER, BT_FLOAT, BT_STRING, BT_TIME or BT_GENERIC
  int is_dependency;
  int is_protected;
  int method_code;
  int edit_type;  // 0 none
  cvid type_cv;   // the type object "KV/attype/<name>/1"
};

enum class ama_bltin_id { create_time, cvtype, is_asm, is_model, is_product, modify_time, name, owner, release,
                          status, subsystem, version };

struct ama_bltin_attr {
  const char* name;
  ama_bltin_id id;
  const char* type_name;
  int read_only;
  cvid attype;
};

// The built-in attribute of that name, or null.  The tables are resolved
// first; null also when they cannot be.
const ama_bltin_attr* ama_builtin(cvid object, const char* name);
// The built-in type whose type object is attype, or null.
const ama_bltin_type* ama_builtin_type(cvid attype);
// The built-in type attype derives from (attype itself or along its
// super_type chain); null, with 13700 when the chain ends without one.
const ama_bltin_type* ama_base_type(cvid attype);
// The built-in type named name ("kiv_method" ...), or null.
const ama_bltin_type* ama_builtin_type_named(const char* name);
// Nonzero when attype derives from "kiv_method".
int ama_is_method_type(cvid attype);
// The base type's initial value (integer 0, boolean false, time 0, float
// 0.0, the empty string, void).
void ama_initial_value(const ama_bltin_type& type, mtxid pool, dval* result);
// Nonzero when the value holds the base type.
int ama_value_fits(const ama_bltin_type& type, const dval* value);

// Reads the built-in attribute of cv as a generic value (void when the
// record has none); strings are copied into pool.  1, or 0 on failure.
int ama_builtin_value(cvid cv, const ama_bltin_attr& row, mtxid pool, dval* result);
// Writes it in a manager transaction and raises the value-set event.
int ama_builtin_set(cvid cv, const ama_bltin_attr& row, const dval* value);
// Deletes it inside the caller's transaction: "is_product" and "release"
// only, when they have a value; 0 without a message otherwise.
int ama_builtin_delete(cvid cv, const ama_bltin_attr& row);
// Nonzero when the built-in has a value for cv.
int ama_builtin_has_value(cvid cv, const ama_bltin_attr& row);
// The names of the built-in attributes, in table order, ended by null.
const char* const* ama_get_bltins();

// Test seam: forgets the resolution.
void ama_bltin_reset();
