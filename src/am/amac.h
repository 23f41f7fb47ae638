// Attribute code modules: the code held by attributes of types deriving
// from "kiv_method", compiled by the language compiler into modules
// "attr:<id>" of the process's object set, their images kept in the
// attribute's binval so that later sessions load them without compiling,
// and runs of their functions.
//
// A loaded module remembers the attribute's modify time and value size it
// was built from; any difference makes it stale, and it is unloaded (with
// a warning on standard error) before new code is loaded.  Every load
// reads from a memory file of a fresh name.
//
// Main thread only.
#pragma once
#include <cstdint>

#include "kiv/dval.h"
#include "kiv/engsvc.h"
#include "util/mtx.h"

struct kivargs;

// Compiles source for the attribute and loads it: the module's index in the
// object set, or -1.
int amac_compile(mtxid pool, const char* source, atid at);
// Loads a stored image (length word, then the bytes) as the attribute's
// module: its index, or -1.
int amac_load_image(mtxid pool, const unsigned char* image, atid at);
// The index of the attribute's module when it is loaded and current for
// modify_time; -1 otherwise (a stale module is unloaded).
int amac_loaded_module(atid at, int modify_time);
// The stored form (length word and bytes) of a loaded module's image, valid
// until the next call; null on failure.
const unsigned char* amac_module_image(int index);
// Runs a function of the module with an argument record; nonzero on
// success.
int amac_run(mtxid pool, int index, const char* function, kivargs* args, dval* result);
// Compiles or loads the attribute's code: a module index, -1 on failure,
// 0 when a stored image fails to load.
int ama_compile_attr(atid at, mtxid pool, int force);
// Finds or makes the attribute's module and runs the function; nonzero on
// success.
int ama_run_method(atid at, const char* function, kivargs* args, mtxid pool, dval* result);
