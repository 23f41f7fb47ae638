// Test child: sleeps the number of milliseconds given as its first argument
// (at most 60 s), then exits with 0.
#include <cstdlib>
#include <ctime>

int main(int argc, char** argv) {
  long ms = argc > 1 ? atol(argv[1]) : 0;
  if (ms < 0) ms = 0;
  if (ms > 60000) ms = 60000;
  struct timespec ts = {ms / 1000, (ms % 1000) * 1000000L};
  while (nanosleep(&ts, &ts) != 0) {
  }
  return 0;
}
