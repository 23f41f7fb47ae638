// zepdb_load_dvn <dbname> [ -t|-x <table> ]: loads a dump from standard input.
#include "zepdb/dvload.h"

int main(int argc, char** argv) { return dvload_main(argc, argv); }
