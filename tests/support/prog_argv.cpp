// Test child: prints its argument count and each argument, one per line:
// "argc=N", then "argv[i]=<text>" for every i from 0.
#include <cstdio>

int main(int argc, char** argv) {
  printf("argc=%d\n", argc);
  for (int i = 0; i < argc; i++) printf("argv[%d]=<%s>\n", i, argv[i]);
  return 0;
}
