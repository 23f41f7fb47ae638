/*
 * Copies a fetched blob into a terminated string in pool memory, reusing the caller's old block
 * when there is one.
 */
#include "dbutil/dbi_util.h"

#include <cstring>

#include "util/kiv_assert.h"

char* dbi_blob_to_string(dv_blob* blobp, char* old, mtxid pool) {
  return dbi_blob_to_string_step(blobp, old, pool, DBI_BLOB_STEP);
}

char* dbi_blob_to_string_step(dv_blob* blobp, char* old, mtxid pool, int step) {
  const mtxid& mtxid = pool;
  KIV_ASSERT(blobp && mtxid != MTXID_BAD);
  int len = blobp->size > 0 ? blobp->size : 0;
  blobp->size = -1;
  // Leaves room for the terminator: with step 1024, length 1022 gives 1024 bytes and length 1023
  // gives 2048.
  size_t size = (static_cast<size_t>(len) + 1) / step * step + step;
  char* buf = static_cast<char*>(old ? mtx_realloc(pool, old, size) : mtx_alloc(pool, size));
  if (!buf) return nullptr;
  buf[0] = 0;
  if (blobp->ind >= 0 && blobp->data) {
    memcpy(buf, blobp->data, len);
    buf[len] = 0;
  }
  if (blobp->data) dv_blob_free(blobp);
  blobp->size = -1;
  return buf;
}
