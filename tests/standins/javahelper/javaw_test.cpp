// The helper program's command line.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

struct Outcome {
  int status;
  std::string out;
};

// Runs javaw with the arguments, its input empty; exit status and output.
Outcome javaw(std::vector<std::string> args) {
  int out[2];
  EXPECT_EQ(pipe(out), 0);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], 1);
    close(out[0]);
    close(out[1]);
    freopen("/dev/null", "r", stdin);
    freopen("/dev/null", "w", stderr);
    std::vector<char*> argv = {const_cast<char*>(ZEP_JAVAW_PROG)};
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(ZEP_JAVAW_PROG, argv.data());
    // Reached only when execv fails; 127 keeps that apart from the 0 and 1 the tests expect.
    _exit(127);
  }
  // The parent must give up its write end, or the read below would never see the end of the
  // output.
  close(out[1]);
  Outcome r{0, ""};
  char buf[256];
  ssize_t n;
  while ((n = read(out[0], buf, sizeof buf)) > 0) r.out.append(buf, static_cast<size_t>(n));
  close(out[0]);
  int st = 0;
  // The child is awaited only after its output has been read to the end; the other way round, a
  // child that fills the pipe would block for good.
  waitpid(pid, &st, 0);
  // Death by a signal gives -1, which no exit status can equal.
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

const char kCp[] = "T:\\home\\etc;T:\\home\\lib\\zepjava.jar";

TEST(Javaw, ServerProtocolIsHttp) {
  Outcome r = javaw({"-cp", kCp, "com.brannwick.cm.server.ZepServer", "getServerProtocol"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "http\n");
}

TEST(Javaw, BadCommandLinesFail) {
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"com.brannwick.cm.util.KVNP"},
      {"-cp", kCp, "com.example.Other"},
      {"-cp", kCp, "com.brannwick.cm.util.KVNP", "0", "unknown"},
      {"-cp", kCp, "com.brannwick.cm.util.KVNP", "0", "encrypt"},  // no input
      {"-cp", kCp, "com.brannwick.cm.util.MacUtilities", "-x"},
      {"-cp", kCp, "com.brannwick.cm.util.MacUtilities", "-c"},  // no input
  };
  for (const auto& args : cases) {
    Outcome r = javaw(args);
    EXPECT_EQ(r.status, 1) << (args.empty() ? "(none)" : args.back());
    // A refused command must leave standard output empty; standard error goes to /dev/null and is
    // not checked.
    EXPECT_EQ(r.out, "");
  }
}

TEST(Javaw, KeyGeneratorWritesTwoFramedKeys) {
  Outcome r = javaw({"-cp", kCp, "com.brannwick.cm.util.KVNP", "0", "makekey"});
  EXPECT_EQ(r.status, 0);
  // Each key is framed by a five-digit length, so the output is 2 * 37 = 74 bytes and the second
  // frame starts at 37.
  ASSERT_EQ(r.out.size(), 2u * (5 + 32));
  EXPECT_EQ(r.out.substr(0, 5), "00032");
  EXPECT_EQ(r.out.substr(37, 5), "00032");
}

}  // namespace
