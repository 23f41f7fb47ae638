// Test child: works through its arguments in order.
//   -o TEXT  writes TEXT and a line end to standard output
//   -e TEXT  writes TEXT and a line end to standard error
//   -i       copies standard input to standard output until its end
//   -v NAME  writes NAME=<value> (or NAME unset) and a line end to standard output
// Exits with 0, or 2 for an unknown switch.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

int main(int argc, char** argv) {
  for (int i = 1; i < argc; i++) {
    const char* a = argv[i];
    const char* v = i + 1 < argc ? argv[i + 1] : "";
    if (strcmp(a, "-o") == 0) {
      printf("%s\n", v);
      fflush(stdout);
      i++;
    } else if (strcmp(a, "-e") == 0) {
      fprintf(stderr, "%s\n", v);
      fflush(stderr);
      i++;
    } else if (strcmp(a, "-i") == 0) {
      char buf[4096];
      ssize_t n;
      while ((n = read(0, buf, sizeof buf)) > 0)
        if (write(1, buf, (size_t)n) != n) return 1;
    } else if (strcmp(a, "-v") == 0) {
      const char* value = getenv(v);
      if (value)
        printf("%s=<%s>\n", v, value);
      else
        printf("%s unset\n", v);
      fflush(stdout);
      i++;
    } else {
      return 2;
    }
  }
  return 0;
}
