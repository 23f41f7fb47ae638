// The interpreter start-up that every interpreter process of the clients
// shares: the out-of-memory callback, the process pool, the object set made
// the executor's, the program's builtin modules and the remote-call hooks.
#pragma once
#include <cstdint>

#include "kiv/ccall_lists.h"
#include "util/mtx.h"

struct OSET;

// The clients' out-of-memory texts.
int kvi_nomem_retry_client();

// others: the program's own builtin tables (null-ended), placed in its
// master list by module.  set_message: the message pushed (severity 2) when
// the pool or the object set cannot be made.  1 with *pool and *set, or 0.
int kvi_init(ccall_program program, const ccall_entry* const* others, int32_t set_message,
             mtxid* pool, OSET** set);
