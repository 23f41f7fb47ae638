// The main of kiv_tests: the interpreter keeps process-wide state (the
// object set, the link cache, the trace set-up), so every test runs in a
// process of its own.  Under ctest each process is started for one test and
// runs it here; run directly, the program starts itself once per selected
// test and reports the failures together.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

extern char** environ;

namespace {

constexpr char CHILD_ENV[] = "ZEP_TEST_ALONE";

// One test named exactly (no pattern, no list, no exclusion).
bool one_test(const std::string& filter) {
  return !filter.empty() && filter.find_first_of("*?:-") == std::string::npos;
}

// Runs the program again with extra arguments; its standard output in *out
// when asked for, else shared.  The wait status.
int run_self(const char* self, const std::vector<std::string>& args, std::string* out) {
  std::vector<std::string> own = args;
  std::vector<char*> argv;
  std::string prog = self;
  argv.push_back(prog.data());
  for (std::string& a : own) argv.push_back(a.data());
  argv.push_back(nullptr);
  int fds[2] = {-1, -1};
  if (out && pipe(fds) != 0) return -1;
  fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    if (out) {
      dup2(fds[1], 1);
      close(fds[0]);
      close(fds[1]);
    }
    setenv(CHILD_ENV, "1", 1);
    execv("/proc/self/exe", argv.data());
    _exit(127);
  }
  if (out) {
    close(fds[1]);
    char buf[4096];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0) out->append(buf, size_t(n));
    close(fds[0]);
  }
  int status = -1;
  if (pid > 0) waitpid(pid, &status, 0);
  return status;
}

// "Suite.\n  Name  # comment\n" lines into full names.
std::vector<std::string> parse_list(const std::string& text) {
  std::vector<std::string> names;
  std::string suite;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(pos, end - pos);
    pos = end + 1;
    if (line.empty()) continue;
    if (line[0] != ' ') {
      suite = line.substr(0, line.find(' '));
      continue;
    }
    size_t start = line.find_first_not_of(' ');
    size_t stop = line.find("  #");
    names.push_back(suite + line.substr(start, stop == std::string::npos ? stop : stop - start));
  }
  return names;
}

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  std::string filter = GTEST_FLAG_GET(filter);
  if (getenv(CHILD_ENV) || GTEST_FLAG_GET(list_tests) || one_test(filter)) return RUN_ALL_TESTS();

  std::vector<std::string> passed;
  for (int i = 1; i < argc; i++) passed.push_back(argv[i]);
  std::vector<std::string> list_args = passed;
  list_args.push_back("--gtest_list_tests");
  list_args.push_back("--gtest_filter=" + filter);
  std::string listing;
  if (run_self(argv[0], list_args, &listing) != 0) {
    fprintf(stderr, "cannot list the tests\n");
    return 1;
  }
  std::vector<std::string> failed;
  std::vector<std::string> names = parse_list(listing);
  for (const std::string& name : names) {
    std::vector<std::string> args = passed;
    args.push_back("--gtest_filter=" + name);
    int status = run_self(argv[0], args, nullptr);
    if (!(WIFEXITED(status) && WEXITSTATUS(status) == 0)) failed.push_back(name);
  }
  printf("\n[==========] %zu tests, each in its own process: %zu failed\n", names.size(),
         failed.size());
  for (const std::string& name : failed) printf("[  FAILED  ] %s\n", name.c_str());
  return failed.empty() ? 0 : 1;
}
