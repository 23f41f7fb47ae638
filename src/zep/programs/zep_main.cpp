// zep and zepw: one source; the build defines ZEP_WINDOWED for zepw.
#include "zep/zep_client.h"

#ifndef ZEP_WINDOWED
#define ZEP_WINDOWED 0
#endif

int main(int argc, char** argv) { return zep_client_main(argc, argv, ZEP_WINDOWED != 0); }
