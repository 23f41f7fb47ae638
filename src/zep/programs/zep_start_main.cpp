// zep_start: the session starter.
#include "zep/zep_start.h"

int main(int argc, char** argv) { return zep_start_main(argc, argv); }
