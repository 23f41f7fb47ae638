// zepdb_clear_binvals <dbname>: sets every attribute's binary value to null.
#include <cstdio>

#include "dvclient/dvclient.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: zepdb_clear_binvals <dbname>\n");
    return 1;
  }
  dv_open(argv[1], 1);
  if (dv_sqlca.sqlcode == 0) dv_exec_immediate("update attrib set binval = null where binval is not null");
  // The code is copied before dv_close, so that message and exit status report the open or the
  // update and not what the close leaves in dv_sqlca.
  int code = dv_sqlca.sqlcode;
  if (dv_is_open()) dv_close();
  if (code != 0) fprintf(stderr, "ERROR:  Could not clear the binvals of %s (%d)\n", argv[1], code);
  return code == 0 ? 0 : 1;
}
