// The console helpers' password reader zep_askpass: the prompt comes on its
// standard input, the password from its controlling terminal (a pty here)
// with echo off, and the line goes to its standard output.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "tests/support/child_lines.h"
#include "tests/support/pty.h"

namespace {

// Runs zep_askpass in a session of its own, the prompt on a pipe and, when
// terminal is not empty, that terminal as its controlling one.
std::unique_ptr<ChildLines> askpass(const std::string& terminal) {
  return std::make_unique<ChildLines>([terminal]() {
    setsid();
    if (!terminal.empty() && open(terminal.c_str(), O_RDWR) < 0) return 126;
    int p[2];
    if (pipe(p) != 0 || write(p[1], "password: \n", 11) != 11) return 126;
    close(p[1]);
    dup2(p[0], 0);
    execl(ZEP_ASKPASS, ZEP_ASKPASS, static_cast<char*>(nullptr));
    return 127;
  });
}

}  // namespace

TEST(Askpass, ReadsTheTerminalWithoutEcho) {
  std::string terminal;
  int master = pty_open(&terminal);
  ASSERT_GE(master, 0);
  std::unique_ptr<ChildLines> child = askpass(terminal);
  ASSERT_NE(pty_shown(master, "password: ", 10000).find("password: "), std::string::npos);
  termios t;
  ASSERT_EQ(tcgetattr(master, &t), 0);
  EXPECT_EQ(t.c_lflag & ECHO, 0u);  // echo is off while it reads
  ASSERT_EQ(write(master, "s3cret\n", 7), 7);
  EXPECT_EQ(child->line(10000), "s3cret");
  EXPECT_EQ(child->wait_exit(10000), 0);
  EXPECT_EQ(pty_shown(master, "s3cret", 500).find("s3cret"), std::string::npos);  // never echoed
  ASSERT_EQ(tcgetattr(master, &t), 0);
  EXPECT_NE(t.c_lflag & ECHO, 0u);  // and echo is back
  close(master);
}

TEST(Askpass, WithoutATerminalNothingIsRead) {
  std::unique_ptr<ChildLines> child = askpass("");
  EXPECT_EQ(child->line(10000), "");
  int status = child->wait_exit(10000);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
}
