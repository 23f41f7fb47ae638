// zepdb_load_dvn <dbname> [ -t|-x <table> ]: loads a dump from standard input.
#include "crfc/kivrfc_posts.h"
#include "zepdb/dvload.h"

int main(int argc, char** argv) {
  // The connection's administrator account is kept in the router's posts.
  kivrfc_install_posts();
  return dvload_main(argc, argv);
}
