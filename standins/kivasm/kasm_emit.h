// The image emitter: turns a module the assembler has filled into an
// object image through the system's own segment and image records.
#pragma once
#include "kivasm/kasm_module.h"
#include "util/mtx.h"

struct OIMG;

namespace kasm {

// Fills in the texts the module's entries wait for, then makes its image in
// a pool of its own below pool.  Throws Failure (on lineno, or the module's
// line) when a segment is full or memory runs out.
OIMG* emit_module(mtxid pool, Module& m, int lineno);

}  // namespace kasm
