// Test child: exits with the code given as its first argument (0 without
// one); "-s N" instead ends it by signal N.
#include <csignal>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
  if (argc > 2 && strcmp(argv[1], "-s") == 0) {
    int sig = atoi(argv[2]);
    signal(sig, SIG_DFL);
    raise(sig);
    return 99;
  }
  return argc > 1 ? atoi(argv[1]) : 0;
}
