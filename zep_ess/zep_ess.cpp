// zep_ess: the host service.  One program for every role of the service;
// the role is the text after the last "_" of the service name.
#include "zep_ess/src/ess_svc.h"

int main(int argc, char** argv) { return ess_main(argc, argv); }
