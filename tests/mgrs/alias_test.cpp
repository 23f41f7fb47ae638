// The engine's names for the lower layers' services: each links and does
// what the function it forwards to does.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "dbi/dbt_transact.h"
#include "mgrs/svc_alias.h"
#include "platform/Path.h"
#include "tests/dbi/dbi_fixture.h"
#include "tests/support/capture.h"

namespace {

class Alias : public DbiSandbox {};

}  // namespace

TEST_F(Alias, DatabaseLayerNames) {
  open_engine_db();
  model m = build_project();
  DbiPool pool;

  // A plain create of "successor" from the predecessor; the read-only check
  // then sees it and creates nothing.
  int level = dbt_start();
  ASSERT_EQ(dbre_insert_pred(m.B, m.A), 1);
  atid at = dbat_create(m.A, "size", 7, DBAT_NONE, "v", "", 0, 0);
  ASSERT_EQ(dbt_commit(level), 1);
  int relations = query_int("select count(*) from relate");
  EXPECT_EQ(dbre_is_pred(m.B, m.A), 1);
  EXPECT_EQ(dbre_is_pred(m.A, m.B), 0);
  EXPECT_EQ(query_int("select count(*) from relate"), relations);
  EXPECT_EQ(query_int("select count(*) from relate where from_cv = " + std::to_string(m.A) +
                      " and to_cv = " + std::to_string(m.B) + " and name = 'successor'"),
            1);

  EXPECT_EQ(dbat_cached_attype(at), 7);

  // The subtree of the root member: every binding of the project.
  bindinfo* all = dbbs_subtree_bindings(pool.id, m.P, m.R);
  ASSERT_NE(all, nullptr);
  int n = 0;
  while (all[n].has_parent) n++;
  EXPECT_EQ(n, query_int("select count(*) from bind where has_asm = " + std::to_string(m.P)));

  Captured c = capture_both([] { dbu_message_handler("handled\n", 3); });
  EXPECT_NE(c.err.find("ERROR:  handled"), std::string::npos) << c.err;
}

TEST_F(Alias, InterpreterAndPlatformNames) {
  rlimit rl;
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &rl), 0);
  EXPECT_EQ(unix_set_fd_limit(256), 1);
  rlimit after;
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &after), 0);
  EXPECT_GE(after.rlim_cur, std::max<rlim_t>(rl.rlim_cur, 256));

  std::filesystem::create_directories(host("work"));
  EXPECT_EQ(unix_chdir("T:\\work"), 1);
  EXPECT_EQ(std::filesystem::current_path(), std::filesystem::path(host("work")));
  EXPECT_EQ(unix_chdir("T:\\missing"), 0);

  EXPECT_EQ(kivlib_exec_system_hide("C:\\bin\\true"), 0);
  EXPECT_NE(kivlib_exec_system_hide("C:\\bin\\false"), 0);
  EXPECT_NE(host_id_quiet(), nullptr);

  Captured c = capture_both([] { kivlib_exec_error("Kivlib_exec", "nothing"); });
  EXPECT_NE(c.err.find("Kivlib_exec: Cannot execute command 'nothing'"), std::string::npos) << c.err;

  write_file("answer.txt", "secret\nnext\n");
  // The console reader reads standard input: here, the file.
  int fd = open(host("answer.txt").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(dup2(fd, 0), 0);
  close(fd);
  uint32_t stream = kivio_stream_new(stdin, true);
  ASSERT_NE(stream, 0u);
  kivio_set_echo_off(1);
  EXPECT_EQ(std::string(kivio_fgetpassword(int32_t(stream))).substr(0, 6), "secret");
  kivio_set_echo_off(0);

  // With no endpoint the loop has nothing to serve and returns at once.
  krfc_event_loop(-1);

  interrupt_Clear();
  capture_both([] { Interrupt_dflt_handler(0); });
  EXPECT_TRUE(interrupt_IsSet());
  interrupt_Clear();
}
