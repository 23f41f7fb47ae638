// Test child: stands in for a program that the database tools start.  Appends
// its arguments ("argv[i]=<text>" lines) and what it read on standard input
// ("stdin=<text>") to the file named by RECORD_FILE.  Started under a name
// that begins with "zep_unzip" it also copies its input to its output, so
// that it can feed the next member of a pipeline.  Only the unzip and loader
// names read their input.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
  const char* name = argv[0];
  for (const char* p = argv[0]; *p; p++)
    if (*p == '/' || *p == '\\') name = p + 1;
  bool filter = strncmp(name, "zep_unzip", 9) == 0;
  bool reads = filter || strncmp(name, "zepdb_load", 10) == 0;
  std::string input;
  char buf[4096];
  size_t n;
  while (reads && input.size() < (1u << 20) && (n = fread(buf, 1, sizeof buf, stdin)) > 0) input.append(buf, n);
  if (filter) fwrite(input.data(), 1, input.size(), stdout);
  const char* file = getenv("RECORD_FILE");
  FILE* f = file ? fopen(file, "a") : nullptr;
  if (!f) return 3;
  for (int i = 0; i < argc; i++) fprintf(f, "%s argv[%d]=<%s>\n", name, i, argv[i]);
  fprintf(f, "%s stdin=<%s>\n", name, input.c_str());
  fclose(f);
  return getenv("RECORD_EXIT") ? atoi(getenv("RECORD_EXIT")) : 0;
}
