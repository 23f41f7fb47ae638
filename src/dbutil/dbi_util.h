// Fetched text values as terminated texts in pool memory.
#pragma once
#include "dvclient/dvclient.h"
#include "util/mtx.h"

constexpr int DBI_BLOB_STEP = 1024;  // buffer sizes are multiples of this

// The blob's bytes, terminated, in a block of the pool (the old text grown
// when given); the client's buffer is freed and the blob's size reset to -1.
// The empty text for a null value; nullptr when allocation fails.
char* dbi_blob_to_string(dv_blob* blobp, char* old, mtxid pool);
// The same with buffer sizes in multiples of step.
char* dbi_blob_to_string_step(dv_blob* blobp, char* old, mtxid pool, int step);
