// Test child: presses Ctrl-C for its parent (SIGINT to the parent process),
// gives the parent's console handler a moment to run, and exits with 0.
#include <signal.h>
#include <unistd.h>

int main() {
  kill(getppid(), SIGINT);
  usleep(300 * 1000);
  return 0;
}
