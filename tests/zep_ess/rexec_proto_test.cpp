// The connection's reading side: the logon block across any split, refused
// headers and versions, the caps, and command batches.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rexec_proto.h"

namespace {

using namespace std::string_literals;

const std::string kHeader = "ZEP_ESS HEADER\0"s;

std::string logon(char version, const std::string& user, const std::string& pw) {
  return kHeader + version + '\0' + user + '\0' + pw + '\0';
}

// Feeds the bytes in pieces of the given sizes (the rest in one piece) and
// returns the first result that is not "more".
RexecFeed feed_split(RexecInput& in, const std::string& bytes, const std::vector<size_t>& cuts) {
  size_t at = 0;
  for (size_t i = 0; at < bytes.size(); i++) {
    size_t n = i < cuts.size() ? std::min(cuts[i], bytes.size() - at) : bytes.size() - at;
    RexecFeed f = rexec_feed(in, bytes.data() + at, n);
    at += n;
    if (f != RexecFeed::more) return f;
  }
  return RexecFeed::more;
}

TEST(RexecProto, LogonArrivesTheSameAtEverySplit) {
  const std::string block = logon(1, "alice", "secret") + "SetEnv:A=1\0\0"s;
  for (size_t cut = 1; cut < block.size(); cut++) {
    for (size_t step : {size_t(1), size_t(3), block.size()}) {
      RexecInput in;
      std::vector<size_t> cuts = {cut};
      for (size_t k = 0; k < block.size(); k++) cuts.push_back(step);
      ASSERT_EQ(feed_split(in, block, cuts), RexecFeed::logon) << cut << "/" << step;
      EXPECT_EQ(in.user, "alice");
      EXPECT_EQ(in.password, "secret");
      rexec_logon_done(in, true);
      // Whatever followed the logon in the same read is kept.
      size_t fed = in.logon_used;
      if (fed < block.size()) {
        std::string rest = block.substr(in.logon_used + in.buf.size());
        rexec_feed(in, rest.data(), rest.size());
      }
      std::vector<std::string> batch;
      ASSERT_TRUE(rexec_take_batch(in, batch)) << cut << "/" << step;
      EXPECT_EQ(batch, (std::vector<std::string>{"SetEnv:A=1", ""}));
    }
  }
}

TEST(RexecProto, HeadersAndVersions) {
  struct Case {
    std::string bytes;
    RexecFeed want;
  } cases[] = {
      {logon(1, "u", "p"), RexecFeed::logon},
      {logon(2, "u", "p"), RexecFeed::logon},
      {logon(3, "u", "p"), RexecFeed::bad_version},
      {logon(0, "u", "p"), RexecFeed::bad_version},
      {kHeader + "\1x" + "u\0p\0"s, RexecFeed::bad_version},  // no NUL after the version
      {"ZEP_ESS HEADEX\0\1\0u\0p\0"s, RexecFeed::bad_header},
      {"GET / HTTP/1.0\r\n\r\n", RexecFeed::bad_header},
      {"ZEP_ESS HEADER", RexecFeed::more},  // incomplete: wait for the rest
  };
  for (const Case& c : cases) {
    RexecInput in;
    EXPECT_EQ(rexec_feed(in, c.bytes.data(), c.bytes.size()), c.want) << c.bytes;
  }
}

TEST(RexecProto, LogonBlockAndPendingCommandsAreCapped) {
  {
    RexecInput in;
    std::string block = kHeader + "\1\0"s + std::string(REXEC_LOGON_MAX, 'u');
    EXPECT_EQ(feed_split(in, block, std::vector<size_t>(64, 100)), RexecFeed::too_long);
  }
  {
    RexecInput in;
    std::string ok = logon(1, "u", std::string(REXEC_LOGON_MAX - 17 - 3, 'p'));
    EXPECT_EQ(rexec_feed(in, ok.data(), ok.size()), RexecFeed::logon);
    rexec_logon_done(in, true);
    std::string cmd = "SetEnv:" + std::string(REXEC_PENDING_MAX - 7, 'x');
    EXPECT_EQ(rexec_feed(in, cmd.data(), cmd.size()), RexecFeed::more);
    EXPECT_EQ(rexec_feed(in, "y", 1), RexecFeed::too_long);
  }
}

// A batch is every complete text at the front, up to an empty text: a
// client that waits for each answer gets it without sending an empty text.
TEST(RexecProto, BatchesEndAtTheEmptyTextOrTheLastCompleteOne) {
  RexecInput in;
  std::string b = logon(1, "u", "p");
  rexec_feed(in, b.data(), b.size());
  rexec_logon_done(in, true);
  std::string cmds = "A:1\0B:"s;
  rexec_feed(in, cmds.data(), cmds.size());
  std::vector<std::string> batch;
  ASSERT_TRUE(rexec_take_batch(in, batch));
  EXPECT_EQ(batch, (std::vector<std::string>{"A:1"}));
  EXPECT_FALSE(rexec_take_batch(in, batch));  // "B:" is not complete
  cmds = "2\0\0C:3\0\0D:"s;
  rexec_feed(in, cmds.data(), cmds.size());
  ASSERT_TRUE(rexec_take_batch(in, batch));
  EXPECT_EQ(batch, (std::vector<std::string>{"B:2", ""}));
  ASSERT_TRUE(rexec_take_batch(in, batch));
  EXPECT_EQ(batch, (std::vector<std::string>{"C:3", ""}));
  EXPECT_FALSE(rexec_take_batch(in, batch));
  EXPECT_EQ(in.buf, "D:");
}

TEST(RexecProto, CommandWords) {
  struct Case {
    const char* text;
    RexecCmd cmd;
    const char* arg;
  } cases[] = {
      {"ValidateDBDir:C:\\db", RexecCmd::validate_db_dir, "C:\\db"},
      {"Reset:", RexecCmd::reset, ""},
      {"SetEnv:A=b", RexecCmd::set_env, "A=b"},
      {"StartEngine:a b c", RexecCmd::start_engine, "a b c"},
      {"StartCMD:x", RexecCmd::start_cmd, "x"},
      {"StartWebClient:w", RexecCmd::start_web_client, "w"},
      {"setenv:A=b", RexecCmd::unknown, "setenv:A=b"},
      {"Start", RexecCmd::unknown, "Start"},
  };
  for (const Case& c : cases) {
    std::string_view arg;
    EXPECT_EQ(rexec_command(c.text, &arg), c.cmd) << c.text;
    EXPECT_EQ(arg, c.arg) << c.text;
  }
}

}  // namespace
