// zepdb_index_dvn <dbname> -repair -v -index [name]: repairs one index, or
// all indexes without a name, through the index manager.  Exit 0 on success.
// zepdb_index_dvn <dbname> -check -v -index [name]: checks that one index, or
// every index, exists once; prints "<bad> bad, <missing> missing" and exits
// 0 only when both are 0.
#include <cstdio>
#include <cstring>

#include "dbutil/dbu_util.h"
#include "dbutil/indexm.h"
#include "dvclient/dvclient.h"

int main(int argc, char** argv) {
  bool check = argc >= 5 && strcmp(argv[2], "-check") == 0;
  if ((argc != 5 && argc != 6) || (!check && strcmp(argv[2], "-repair")) || strcmp(argv[3], "-v") ||
      strcmp(argv[4], "-index")) {
    fprintf(stderr, "usage: zepdb_index_dvn <dbname> -repair|-check -v -index [name]\n");
    return 1;
  }
  // The connection settings come from the environment (DORVANEDIR, DORVANESERVER).
  dv_open(argv[1], 1);
  if (dv_sqlca.sqlcode != 0) {
    fprintf(stderr, "ERROR:  Failed to select database %s, terminating\n", argv[1]);
    return 1;
  }
  dbu_set_verbose(1);
  const char* name = argc == 6 && *argv[5] ? argv[5] : nullptr;
  int ok = 0;
  if (check) {
    int bad = 0, missing = 0;
    ok = (name ? check_index_existence(name, &bad, &missing) : check_index_existence_all(&bad, &missing)) &&
         bad == 0 && missing == 0;
    printf("%d bad, %d missing\n", bad, missing);
  } else {
    ok = name ? repair_index(name) : repair_index_all();
  }
  dv_close();
  return ok ? 0 : 1;
}
