// zep_eng_dvn: the engine, the server side of one user's session against
// one database (see mgrs/kivintr.h).
#include "mgrs/kivintr.h"

int main(int argc, char** argv) { return kivintr_main(argc, argv); }
