// The main of the test programs: run alone, a test program starts itself once
// per test, so that no test sees the process-wide state another test left
// (signal handlers, caches, tables that are filled once per process).  With a
// filter naming one test, as ctest runs them, with --gtest_list_tests, or in
// such a child (ZEP_TEST_CHILD set), the tests run in this process.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/run_program.h"

namespace {

constexpr int kTestSeconds = 120;  // as ctest's time limit for one test

bool names_one_test(const std::string& filter) {
  return !filter.empty() && filter.find_first_of("*?:-") == std::string::npos;
}

// Runs the program itself with the arguments; its output goes to ours.
int run_self(const std::vector<std::string>& args, bool child) {
  std::vector<std::string> copy = args;
  std::vector<char*> argv;
  for (std::string& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  fflush(nullptr);
  pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    if (child) setenv("ZEP_TEST_CHILD", "1", 1);
    execv("/proc/self/exe", argv.data());
    _exit(127);
  }
  int st = 0;
  for (int waited_ms = 0;; waited_ms += 10) {
    pid_t got = waitpid(pid, &st, WNOHANG);
    if (got == pid) break;
    if (got < 0 || waited_ms >= kTestSeconds * 1000) {
      kill(pid, SIGKILL);
      waitpid(pid, &st, 0);
      return -1;
    }
    struct timespec ten_ms = {0, 10 * 1000 * 1000};
    nanosleep(&ten_ms, nullptr);
  }
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

// The full names of the tests the filter selects, from --gtest_list_tests;
// false when the listing fails.
bool list_tests(const std::string& self, const std::string& filter,
                std::vector<std::string>& names) {
  ProgramRun r = run_program({self, "--gtest_list_tests", "--gtest_filter=" + filter},
                             RunOptions{"", {"ZEP_TEST_CHILD=1"}, 60});
  if (r.status != 0) {
    fprintf(stderr, "listing the tests failed (status %d):\n%s%s", r.status, r.out.c_str(),
            r.err.c_str());
    return false;
  }
  std::string suite;
  size_t at = 0;
  while (at < r.out.size()) {
    size_t end = r.out.find('\n', at);
    if (end == std::string::npos) end = r.out.size();
    std::string line = r.out.substr(at, end - at);
    at = end + 1;
    if (line.empty()) continue;
    if (line[0] != ' ') {
      suite = line.substr(0, line.find(' '));  // "Suite." or "Suite.  # TypeParam = ..."
    } else {
      std::string name = line.substr(2, line.find(' ', 2) - 2);
      names.push_back(suite + name);
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  testing::InitGoogleTest(&argc, argv);
  const std::string filter = GTEST_FLAG_GET(filter);
  if (getenv("ZEP_TEST_CHILD") != nullptr || GTEST_FLAG_GET(list_tests) || names_one_test(filter))
    return RUN_ALL_TESTS();

  // Arguments other than the filter go to every child.
  std::vector<std::string> passed;
  for (size_t i = 1; i < args.size(); i++)
    if (args[i].rfind("--gtest_filter=", 0) != 0) passed.push_back(args[i]);
  std::vector<std::string> names, failed;
  if (!list_tests("/proc/self/exe", filter, names)) return 1;
  for (const std::string& name : names) {
    std::vector<std::string> child = {args[0], "--gtest_filter=" + name};
    child.insert(child.end(), passed.begin(), passed.end());
    if (run_self(child, true) != 0) failed.push_back(name);
  }
  printf("\n%s: %zu %s, each in its own process; %zu failed\n", args[0].c_str(), names.size(),
         names.size() == 1 ? "test" : "tests", failed.size());
  for (const std::string& name : failed) printf("  failed: %s\n", name.c_str());
  return failed.empty() ? 0 : 1;
}
