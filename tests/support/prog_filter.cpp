// Test child: a filter for pipelines.  Copies standard input to standard
// output until its end, then exits.
//   -u       upper-cases what it copies
//   -a TEXT  after the copy, writes TEXT and a line end
//   -x CODE  exits with CODE (default 0)
// Exits with 2 for an unknown switch.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
  bool upper = false;
  const char* append = nullptr;
  int code = 0;
  for (int i = 1; i < argc; i++) {
    if (strcmp(argv[i], "-u") == 0)
      upper = true;
    else if (strcmp(argv[i], "-a") == 0 && i + 1 < argc)
      append = argv[++i];
    else if (strcmp(argv[i], "-x") == 0 && i + 1 < argc)
      code = atoi(argv[++i]);
    else
      return 2;
  }
  int c;
  while ((c = getchar()) != EOF) putchar(upper ? toupper(c) : c);
  if (append) printf("%s\n", append);
  return fflush(stdout) == 0 ? code : 1;
}
