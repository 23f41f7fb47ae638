// The built-in defaults of the attribute operations: what an operation
// does when the attribute's type has no method attribute for it, and what
// interpreted code reaches directly through the "dflt_" methods.  They do
// no access or security checks of their own.
//
// Main thread only.
#pragma once
#include "kiv/dval.h"
#include "kiv/engsvc.h"
#include "util/mtx.h"

int amd_dflt_attr_value(cvid cv, const char* name, mtxid pool, int inherited, int run_code, dval* result);
int amd_dflt_attr_set_value(cvid cv, const char* name, mtxid pool, const dval* value, const void* attype);
int amd_dflt_attr_create(cvid cv, const char* name, mtxid pool, cvid attype);
int amd_dflt_attr_create_setval(cvid cv, const char* name, mtxid pool, cvid attype, const dval* value);
int amd_dflt_attr_delete(cvid cv, const char* name);
int amd_dflt_attr_set_name(cvid cv, const char* old_name, const char* new_name);
int amd_dflt_attr_set_mod_time(cvid cv, const char* name, int32_t time);
int amd_dflt_attr_mod_time(cvid cv, const char* name, mtxid pool, dval* result);
int amd_dflt_attr_string(cvid cv, const char* name, mtxid pool, const void* value, dval* result);
int amd_dflt_attr_edit(cvid cv, const char* name, int flag, mtxid pool);
int amd_dflt_attr_file(cvid cv, const char* name, mtxid pool, dval* result);
int amd_dflt_attr_file_name(cvid cv, const char* name, mtxid pool, dval* result);
int amd_dflt_attr_delete_file();
int amd_dflt_attr_copy(cvid from, char** names, mtxid pool, cvid to);

// The default read of a found attribute: its code run (with run_code, for
// a method type) or its stored value text parsed.
int amd_read_attr(cvid cv, const char* name, atid at, mtxid pool, int run_code, dval* result);
// The empty string as a result (the file defaults).
int amd_empty_text(mtxid pool, dval* result);
