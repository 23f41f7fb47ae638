/*
 * Gets a file's size through nrv_stat64; a null path gives -1.
 */
#include "util/fsi.h"

#include "norvale/src/norvale_files.h"

int64_t fsi_file_size(const char* path) {
  struct nrv_stat64 st;
  if (!path || nrv_stat64(path, &st) != 0) return -1;
  return st.size;
}
