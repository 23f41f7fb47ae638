// zep_kiv's files: the output replaces only a missing or regular file,
// through a temporary of its own; inputs must be regular files; deep or huge
// types and a run out of memory end with a message.
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "kasm_test_util.h"
#include "tests/support/sandbox.h"

using namespace kasm_test;
namespace fs = std::filesystem;

namespace {

constexpr const char* GOOD = ".module m\n.func integer f()\n  FRET IMM (integer) 7\n.end\n";

class KasmFiles : public Sandbox {
 protected:
  // Names in the sandbox that a run left behind as temporaries.
  int temporaries() const {
    // Looks through the whole sandbox for names with "kvtmp" anywhere in them, so a temporary is
    // found whatever comes before or after that part. Each match adds 1.
    int n = 0;
    for (const auto& e : fs::recursive_directory_iterator(root_))
      n += e.path().filename().string().find("kvtmp") != std::string::npos;
    return n;
  }
};

TEST_F(KasmFiles, TargetsThatAreNotRegularFilesAreLeftAlone) {
  write_file("good.kvs", GOOD);
  write_file("victim", "victim");
  // Opening a FIFO blocks until its other end is opened too. A program that tried to write to it
  // would hang here until the time limit of run_zep_kiv ended the run with status -1.
  ASSERT_EQ(mkfifo(host("fifo").c_str(), 0600), 0);
  fs::create_directory(host("dir"));
  fs::create_symlink(host("victim"), host("link"));
  std::vector<const char*> targets = {"fifo", "dir", "link"};
  // A device node of our own, where the system lets us make one.
  if (mknod(host("null").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0) targets.push_back("null");
  for (const char* target : targets) {
    ProgRun r = run_zep_kiv({"-o", host(target), host("good.kvs")}, root_);
    EXPECT_EQ(r.status, 1) << target;
    EXPECT_EQ(r.err, host(target) + ": the output exists and is not a regular file\n");
  }
  struct stat st;
  EXPECT_TRUE(stat(host("fifo").c_str(), &st) == 0 && S_ISFIFO(st.st_mode));
  EXPECT_TRUE(fs::is_directory(host("dir")) && fs::is_empty(host("dir")));
  EXPECT_TRUE(fs::is_symlink(host("link")));
  // Making a device node needs rights that the test may not have. A fourth target means that mknod
  // worked, so the check runs just in that case.
  if (targets.size() > 3) {
    EXPECT_TRUE(stat(host("null").c_str(), &st) == 0 && S_ISCHR(st.st_mode));
  }
  // The link points to victim, so a changed text here would mean that the program wrote through
  // the link.
  EXPECT_EQ(read_file("victim"), "victim");
  EXPECT_EQ(temporaries(), 0);
}

TEST_F(KasmFiles, TheOutputIsWrittenThroughATemporaryOfItsOwn) {
  write_file("good.kvs", GOOD);
  write_file("victim", "victim");
  write_file("out.ko", "old");
  // A link planted where a fixed temporary name would be is not followed.
  fs::create_symlink(host("victim"), host("out.ko.kvtmp"));
  ProgRun r = run_zep_kiv({"-o", host("out.ko"), host("good.kvs")}, root_);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file("victim"), "victim");
  EXPECT_EQ(read_file("out.ko").substr(0, 4), "OIMG");
  // The planted link has "kvtmp" in its name and would be counted as a leftover, so it goes first.
  fs::remove(host("out.ko.kvtmp"));
  EXPECT_EQ(temporaries(), 0);
}

// Input and output are the same file here. The unknown symbol must be found before the output is
// touched, or the user's source would be lost.
TEST_F(KasmFiles, AFailedRunKeepsAListingNamedAsTheOutput) {
  const std::string bad = ".module m\n.func void f()\n  PUSH SEG missing\n.end\n";
  write_file("x.kvs", bad);
  ProgRun r = run_zep_kiv({"-o", host("x.kvs"), host("x.kvs")}, root_);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(read_file("x.kvs"), bad);
  EXPECT_EQ(temporaries(), 0);
}

TEST_F(KasmFiles, InputsMustBeRegularFiles) {
  ASSERT_EQ(mkfifo(host("fifo.kvs").c_str(), 0600), 0);
  fs::create_directory(host("dir.kvs"));
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  // The third case lists a file with -l instead of assembling one, which is why its message says
  // "the file" where the others say "the listing".
  const Case cases[] = {
      {{"-o", host("x.ko"), host("fifo.kvs")}, host("fifo.kvs") + ": the listing is not a regular file\n"},
      {{"-o", host("x.ko"), host("dir.kvs")}, host("dir.kvs") + ": the listing is not a regular file\n"},
      {{"-l", host("fifo.kvs")}, host("fifo.kvs") + ": the file is not a regular file\n"},
  };
  for (const Case& c : cases) {
    ProgRun r = run_zep_kiv(c.args, root_);
    EXPECT_EQ(r.status, 1) << c.message;
    EXPECT_EQ(r.err, c.message);
  }
  EXPECT_FALSE(fs::exists(host("x.ko")));
}

// ".type t0 = integer", then each type made of the one before.
std::string type_chain(int n, const char* shape) {
  // Gives the types t0 to tn, with ti on line i + 2, because .module and t0 take the first two
  // lines.
  std::string s = ".module m\n.type t0 = integer\n";
  for (int i = 1; i <= n; i++) {
    std::string prev = "t" + std::to_string(i - 1), body = shape;
    // Replaces every @ in the shape with the name of the type before. The loop ends because that
    // name, such as t4, contains no @ itself.
    for (size_t at; (at = body.find('@')) != std::string::npos;) body.replace(at, 1, prev);
    s += ".type t" + std::to_string(i) + " = " + body + "\n";
  }
  return s;
}

TEST(KasmTypes, DeepOrHugeTypesAreRefused) {
  // The text nests 40000 levels deep, so the limit has to act while the type is being read; a
  // reader that recursed all the way down could run out of stack.
  std::string nested = ".module m\n.data ";
  for (int i = 0; i < 40000; i++) nested += "array of ";
  nested += "integer x\n";
  std::string braces = ".module m\n.data " + std::string(40000, '{') + "integer" + std::string(40000, '}') + " x\n";
  // Composites of a named type with 500 parts each.
  std::string wide = ".module m\n.type a = array of {integer";
  // The loops start at 1 because the first part is already written. a has 500 parts and x has 200
  // of a, which makes 200 * 500 = 100000 parts from a short text, over the limit of 65536. Each
  // body alone stays below the limit on its cells.
  for (int i = 1; i < 500; i++) wide += ", integer";
  wide += "}\n.data {a";
  for (int i = 1; i < 200; i++) wide += ", a";
  wide += "} x\n";
  struct Case {
    std::string listing, message;
  };
  const Case cases[] = {
      {nested, "deep.kvs(2): types nest deeper than 64 levels"},
      {braces, "deep.kvs(2): types nest deeper than 64 levels"},
      {type_chain(100, "array of @"), "deep.kvs(66): types nest deeper than 64 levels"},
      {wide, "deep.kvs(3): a type has more than 65536 parts"},
  };
  mtxid pool = MTX_OPEN("test");
  for (const Case& c : cases) {
    std::vector<OIMG*> images;
    std::string error;
    EXPECT_EQ(kasm_assemble_text(pool, "deep.kvs", c.listing, images, error), 0);
    EXPECT_EQ(error, c.message);
  }
  std::string fits = ".module m\n.data ";
  for (int i = 0; i < 63; i++) fits += "array of ";
  fits += "integer x\n";
  std::vector<OIMG*> images;
  std::string error;
  EXPECT_EQ(kasm_assemble_text(pool, "fits.kvs", fits, images, error), 1) << error;
  mtx_close(pool);
}

#if defined(__SANITIZE_ADDRESS__)
// GCC defines __SANITIZE_ADDRESS__, while Clang answers through __has_feature. That test has its
// own #if, because a preprocessor without __has_feature could not read the call in the same
// condition.
#define KASM_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KASM_ASAN 1
#endif
#endif

TEST_F(KasmFiles, RunningOutOfMemoryEndsWithAMessage) {
#ifdef KASM_ASAN
  GTEST_SKIP() << "the address sanitizer needs more address space than the limit";
#else
  // Eight million one-character tokens need far more than 256 MB.
  write_file("huge.kvs", ".module m\n.data " + std::string(8 << 20, '(') + "\n");
  // The limit is 256 * 2^20 bytes for 8 * 2^20 tokens, which leaves 32 bytes a token with nothing
  // over for the program itself.
  ProgRun r = run_zep_kiv({"-o", host("x.ko"), host("huge.kvs")}, root_, rlim_t(256) << 20);
  EXPECT_EQ(r.status, 1);
  // The exact text shows that the program caught the failure and ended by itself, with no message
  // from the runtime around it.
  EXPECT_EQ(r.err, "zep_kiv: out of memory\n");
  EXPECT_FALSE(fs::exists(host("x.ko")));
#endif
}

}  // namespace
