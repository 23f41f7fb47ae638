// Test child: answers each line of its standard input with "got: <line>" at
// once (unbuffered), for COUNT lines (first argument, default 1), then exits
// with code 0.
#include <unistd.h>

#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
  int count = argc > 1 ? atoi(argv[1]) : 1;
  std::string line;
  char c;
  while (count > 0 && read(0, &c, 1) == 1) {
    line += c;
    if (c != '\n') continue;
    std::string out = "got: " + line;
    if (write(1, out.data(), out.size()) != ssize_t(out.size())) return 1;
    line.clear();
    count--;
  }
  return 0;
}
