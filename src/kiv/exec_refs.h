// Pointers to decoded operands and the registry of references into storage
// that moves or goes away (arrays and tables grow, values are freed): a
// registered pointer follows its storage or is cleared with it.
//
// Main thread only.
#pragma once
#include <cstdint>

#include "kiv/exec_operand.h"

// --- Pointers and references ---------------------------------------------------------
// Pushes a pointer to the decoded operand: RELP for a stack cell, SINX for a
// segment entry, ABSP for other storage.  With reg an ABSP pointer is
// registered in the reference registry, which follows the storage when it
// moves and clears the pointer when it goes away.  1, or 0 after 1200/4310
// (4310 also when the registry is full).
int exec_push_ref(xcon* x, const opdesc* od, int reg);
// Pops count cells from the top down, releasing what they own and
// unregistering registered references.  1.
int exec_pop(XSTK* s, int32_t count);
// Storage-movement reports (installed as the value layer's hooks by the
// first context).
int exec_tracks_refs();
int exec_relocate_refs(const void* old_start, const void* old_end, const void* new_start);
int exec_invalidate_refs(const void* start, const void* end);
// Number of registered references (for tests and diagnostics).
int exec_ref_count();
// Drops the registered references that live on a stack (xstk_destroy).
void exec_forget_stack(const XSTK* s);
