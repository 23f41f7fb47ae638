// zepdb_index_dvn <dbname> -repair -v -index [name]: repairs one index, or
// all indexes without a name, through the index manager.  Exit 0 on success.
#include <cstdio>
#include <cstring>

#include "dbutil/dbu_util.h"
#include "dbutil/indexm.h"
#include "dvclient/dvclient.h"

int main(int argc, char** argv) {
  if ((argc != 5 && argc != 6) || strcmp(argv[2], "-repair") || strcmp(argv[3], "-v") || strcmp(argv[4], "-index")) {
    fprintf(stderr, "usage: zepdb_index_dvn <dbname> -repair -v -index [name]\n");
    return 1;
  }
  // The connection settings come from the environment (DORVANEDIR, DORVANESERVER).
  dv_open(argv[1], 1);
  if (dv_sqlca.sqlcode != 0) {
    fprintf(stderr, "ERROR:  Failed to select database %s, terminating\n", argv[1]);
    return 1;
  }
  dbu_set_verbose(1);
  int ok = argc == 6 && *argv[5] ? repair_index(argv[5]) : repair_index_all();
  dv_close();
  return ok ? 0 : 1;
}
