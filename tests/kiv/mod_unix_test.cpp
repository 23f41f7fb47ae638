// The unix, emi and clib modules called from interpreted code: the fixed
// answers, file calls with translated open flags, whole writes, unlink
// without following links, the error-stack builtins, the signal table and
// the exit status of a command.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "kiv/mod_unix.h"
#include "tests/kiv/mod_fixture.h"

using namespace modtest;
namespace fs = std::filesystem;

namespace {

class ModUnix : public ModTest {};

TEST_F(ModUnix, FixedAnswers) {
  check({
      {"Unix_kill", {I(1), I(9)}, "a0"},
      {"Unix_symlink", {S("a"), S("b")}, "a0"},
      {"Unix_link", {S("a"), S("b")}, "a0"},
      {"Unix_switch_files", {S("a"), S("b"), S("c"), I(0)}, "a-1"},
      {"Unix_get_fd_max", {}, "a-1"},
      {"Unix_set_fd_limit", {I(4096)}, "a1"},
      {"Unix_chgrp", {S("T:\\x"), I(5)}, "a0"},
      {"Unix_readlink", {S("T:\\x")}, S("")},
      {"Unix_groupid", {S("no_such_group_here")}, "a-1"},
      {"Unix_ingroup", {S("no_such_group_here")}, "a0"},
  });
  EXPECT_EQ(run("Unix_getpid"), I(getpid()));
}

TEST_F(ModUnix, FilesThroughTheLayer) {
  write_file("f.txt", "hello");
  check({
      {"Unix_access", {S("T:\\f.txt"), I(0)}, "a0"},
      {"Unix_access", {S("T:\\missing"), I(0)}, "a-1"},
      {"Unix_mkdir", {S("T:\\d"), I(0755)}, "a1"},
      {"Unix_rename", {S("T:\\f.txt"), S("T:\\d\\g.txt")}, "a1"},
      {"Unix_chmod", {S("T:\\d\\g.txt"), I(0600)}, "a1"},
      {"Unix_rmdir", {S("T:\\d")}, "a0"},  // not empty
  });
  EXPECT_EQ(read_file("d/g.txt"), "hello");
  EXPECT_EQ(fs::status(host("d/g.txt")).permissions() & fs::perms::all, fs::perms(0600));
  EXPECT_EQ(run("Unix_lstat", {S("T:\\d\\g.txt")}), I(0x8000 | 0600));
  EXPECT_EQ(run("Unix_lstat", {S("T:\\none")}), "a0");
}

// Flags are the run-time library's values: 0x301 is write, create and
// truncate (on the host, 0x301 would not create).
TEST_F(ModUnix, OpenTranslatesFlagsAndWritesWholly) {
  const int32_t write_create_truncate = 0x1 | 0x100 | 0x200;
  std::string fd = run("Unix_open", {S("T:\\new.txt"), I(write_create_truncate), I(0644)});
  ASSERT_EQ(fd[0], 'a');
  ASSERT_NE(fd, "a-1");
  int32_t n = std::stoi(fd.substr(1));
  EXPECT_EQ(run("Unix_write", {fd, S("some text")}), "a1");
  EXPECT_EQ(run("Unix_write", {fd, S("")}), "a0");
  EXPECT_EQ(run("Unix_close", {fd}), "a1");
  EXPECT_EQ(read_file("new.txt"), "some text");
  EXPECT_EQ(run("Unix_close", {I(n)}), "a0");  // already closed

  // Reading asks for far more than there is: nothing is allocated for it.
  fd = run("Unix_open", {S("T:\\new.txt"), I(0), I(0)});
  EXPECT_EQ(run("Unix_read", {fd, I(2000000000)}), S("some text"));
  EXPECT_EQ(run("Unix_read", {fd, I(5000)}), S(""));
  run("Unix_close", {fd});
  // Appending, and exclusive creation of an existing file.
  fd = run("Unix_open", {S("T:\\new.txt"), I(0x1 | 0x8), I(0)});
  EXPECT_EQ(run("Unix_write", {fd, S("!")}), "a1");
  run("Unix_close", {fd});
  EXPECT_EQ(read_file("new.txt"), "some text!");
  EXPECT_EQ(run("Unix_open", {S("T:\\new.txt"), I(0x1 | 0x100 | 0x400), I(0644)}), "a-1");
  EXPECT_EQ(run("Unix_open", {S("T:\\new.txt"), I(0x10000), I(0)}), "a-1");  // unknown flag
}

TEST_F(ModUnix, WriteOfAClosedPipeIsAFailure) {
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  close(p[0]);
  signal(SIGPIPE, SIG_IGN);
  EXPECT_EQ(run("Unix_write", {I(p[1]), S("lost")}), "a0");
  close(p[1]);
}

// A link inside the tree is removed itself; what it points to stays.
TEST_F(ModUnix, UnlinkRemovesATreeWithoutFollowingLinks) {
  write_file("outside/keep.txt", "keep");
  write_file("tree/a/b.txt", "b");
  fs::create_directory_symlink(host("outside"), host("tree/a/link"));
  EXPECT_EQ(run("Unix_unlink", {S("T:\\tree")}), "a1");
  EXPECT_FALSE(fs::exists(host("tree")));
  EXPECT_EQ(read_file("outside/keep.txt"), "keep");
}

TEST_F(ModUnix, ErrorStack) {
  check({
      {"Emi_topsev", {I(0)}, "a5"},
      {"Emi_top", {I(0)}, "a0"},
      {"Emi_gettop", {I(0)}, S("")},
      {"Emi_empty", {I(0)}, "a1"},
      {"Emi_push", {I(2), S("f.kv"), I(7), I(0), I(4301), S("first"), S(""), S("")}, "a0"},
      {"Emi_top", {I(0)}, "a4301"},
      {"Emi_topsev", {I(0)}, "a2"},
      {"Emi_gettop", {I(0)}, S("first")},
      {"Emi_append", {I(0), I(3), S("f.kv"), I(8), I(0), I(4301), S("below"), S(""), S("")},
       "a0"},
      {"Emi_gettop", {I(0)}, S("first")},
      {"Emi_pop", {I(0)}, "a4301"},
      {"Emi_gettop", {I(0)}, S("below")},
      {"Emi_clear", {I(0)}, "a0"},
      {"Emi_empty", {I(0)}, "a1"},
      // A severity outside 0 to 4 pushes nothing.
      {"Emi_push", {I(9), S("f.kv"), I(7), I(0), I(4301), S("x"), S(""), S("")}, "a0"},
      {"Emi_empty", {I(0)}, "a1"},
      {"Emi_get", {I(3900), S("f"), S(""), S("")}, S("argument count mismatch in CCALL: f")},
      {"Emi_get", {I(123456), S(""), S(""), S("")}, S("")},
      {"Emi_empty", {I(0)}, "a1"},
  });
}

TEST_F(ModUnix, RunTimeServices) {
  check({
      {"Clib_getenv", {S("ZEP_MODUNIX_UNSET")}, S("")},
      {"Clib_inenv", {S("ZEP_MODUNIX_UNSET")}, "a0"},
      {"Clib_putenv", {S("ZEP_MODUNIX_SET=yes")}, "a0"},
      {"Clib_getenv", {S("ZEP_MODUNIX_SET")}, S("yes")},
      {"Clib_inenv", {S("ZEP_MODUNIX_SET")}, "a1"},
      {"Clib_getpw", {I(-12345)}, S("")},
      {"Clib_mktemp", {S("T:\\tmpXX")}, S("")},  // fewer than six X characters
  });
  std::string line = text("Clib_getpw", {run("Unix_getuid").substr(0)});
  EXPECT_EQ(line.back(), '\n') << line;
  EXPECT_NE(line.find(":*:"), std::string::npos) << line;  // never a real password
  std::string name = text("Clib_mktemp", {S("T:\\tmpXXXXXX")});
  ASSERT_EQ(name.size(), std::string("T:\\tmpXXXXXX").size()) << name;
  EXPECT_EQ(name.substr(0, 6), "T:\\tmp");
  EXPECT_NE(name, "T:\\tmpXXXXXX");
  EXPECT_EQ(run("Unix_access", {S(name), I(0)}), "a-1");
}

// The command line is split by the Windows rules and run without a shell.
TEST_F(ModUnix, SystemAnswersTheExitStatus) {
  struct {
    std::string command;
    std::string want;
  } cases[] = {
      {test_prog("prog_exit") + " 3", I(768)},
      {test_prog("prog_exit") + " 0", I(0)},
      {test_prog("prog_write") + " -o \"a; exit 7\"", I(0)},  // no shell reads the ";"
      {host("no_such_program"), I(-1)},
  };
  for (const auto& c : cases) EXPECT_EQ(run("Clib_system", {S(c.command)}), c.want) << c.command;
}

TEST(ModUnixSignals, LanguageNumbersTranslate) {
  const int pairs[][2] = {{1, 27}, {2, 2},   {3, 28},  {4, 4},   {8, 8},   {11, 11}, {13, 31},
                          {14, 24}, {15, 15}, {19, 29}, {20, 23}, {22, 30}, {30, 25}, {31, 26}};
  int mapped = 0;
  for (int sig = -1; sig <= 33; sig++) {
    int want = -1;
    for (const auto& p : pairs)
      if (p[0] == sig) want = p[1];
    EXPECT_EQ(mod_unix_signal(sig), want) << sig;
    mapped += want != -1;
  }
  EXPECT_EQ(mapped, 14);
}

}  // namespace
