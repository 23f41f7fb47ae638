// Test child: prints what it was started with, one item per line:
// "argv[i]=<text>", "uid=N", "gid=N", "env=<NAME=value>" for each entry in
// order, then "stdin=<line>" with the first line of its standard input
// (read for at most 5 seconds).  Ends with "end".
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <string>

extern char** environ;

int main(int argc, char** argv) {
  for (int i = 0; i < argc; i++) printf("argv[%d]=<%s>\n", i, argv[i]);
  printf("uid=%u\ngid=%u\n", unsigned(getuid()), unsigned(getgid()));
  for (char** e = environ; *e; e++) printf("env=<%s>\n", *e);
  std::string line;
  for (int i = 0; i < 4096; i++) {
    pollfd p = {0, POLLIN, 0};
    if (poll(&p, 1, 5000) <= 0) break;
    char c;
    if (read(0, &c, 1) != 1 || c == '\n') break;
    line += c;
  }
  printf("stdin=<%s>\nend\n", line.c_str());
  return 0;
}
