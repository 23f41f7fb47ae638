// zepdb <subcommand> <words>: database administration.
#include "crfc/kivrfc_posts.h"
#include "zepdb/zepdb_cmd.h"

int main(int argc, char** argv) {
  // The administrator account and the active database list are kept in
  // the router's posts.
  kivrfc_install_posts();
  return zepdb_main(argc, argv);
}
