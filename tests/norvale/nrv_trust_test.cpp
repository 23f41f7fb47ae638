// nrv_ruserok over the hosts-equivalence file and the user's RHOSTS file.
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "norvale/src/norvale_files.h"
#include "tests/norvale/nrv_home_fixture.h"
#include "win32/w32_drive.h"

namespace {

// Gives each test its own drive C: inside the sandbox, so both trust files can be written,
// re-moded and removed without touching the machine's own.
class NrvTrust : public NrvHome {
 protected:
  void SetUp() override {
    NrvHome::SetUp();
    // C: lies inside the sandbox, so that C:\ETC\HOSTS.EQV is ours.
    ASSERT_EQ(mkdir(host("c").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(host("c/ETC").c_str(), 0755), 0);
    // C: maps to the c directory and T: to the whole sandbox. The reset comes after setenv, so
    // that the following look-ups go by this map.
    setenv("W32_DRIVES", ("C=" + root_ + "/c;T=" + root_).c_str(), 1);
    w32_drive_reset();
  }
  void hosts_equiv(const std::string& text, mode_t mode = 0644) {
    write_file("c/ETC/HOSTS.EQV", text);
    // The mode is set by chmod because the umask could strip the group and other write bits that
    // the privacy cases depend on.
    ASSERT_EQ(chmod(host("c/ETC/HOSTS.EQV").c_str(), mode), 0);
  }
  void rhosts(const std::string& text, mode_t mode = 0600) { write_home("RHOSTS", text, mode); }
};

TEST_F(NrvTrust, AHostAloneTrustsTheSameUserIgnoringCase) {
  rhosts("hosta\n");
  EXPECT_EQ(nrv_ruserok("hosta", 0, "alice", "alice"), 0);
  EXPECT_EQ(nrv_ruserok("HostA", 0, "Alice", "aLICE"), 0);
  // A line with no user token admits only a remote user of the same name as the local one.
  EXPECT_EQ(nrv_ruserok("hosta", 0, "bob", "alice"), -1);
  EXPECT_EQ(nrv_ruserok("hostb", 0, "alice", "alice"), -1);
}

TEST_F(NrvTrust, UserTokensDecideInOrder) {
  // Each file is asked about hosta and the local user alice. Tokens are read from left to right:
  // in "+ -guest +" guest meets its refusal before the last "+", while bob passes it by and is
  // admitted by that "+".
  struct Case {
    const char* file;
    const char* remote_user;
    int result;
  } cases[] = {
      {"+ -guest +\n", "guest", -1},
      {"+ -guest +\n", "GUEST", -1},
      {"+ -guest +\n", "bob", 0},
      {"hosta bob carol\n", "carol", 0},
      {"hosta bob carol\n", "dave", -1},
      {"hosta\t+\n", "anyone", 0},
      {"hosta -bob\nhosta bob\n", "bob", -1},    // a refusal ends the file
      {"hosta carol\nhosta bob\n", "bob", 0},    // an undecided line passes on
      {"hostb +\n", "bob", -1},
      {"\n   \nhostx +\nhosta bob\n", "bob", 0},
  };
  for (const Case& c : cases) {
    rhosts(c.file);
    EXPECT_EQ(nrv_ruserok("hosta", 0, c.remote_user, "alice"), c.result)
        << c.file << " / " << c.remote_user;
  }
}

TEST_F(NrvTrust, AMinusHostRefusesThatHostInItsFile) {
  // For hosta the first line settles the matter, although "+ +" below it would admit everyone;
  // hostb does not match the first line and reaches the second.
  rhosts("-hosta\n+ +\n");
  EXPECT_EQ(nrv_ruserok("hosta", 0, "bob", "alice"), -1);
  EXPECT_EQ(nrv_ruserok("HOSTA", 0, "alice", "alice"), -1);
  EXPECT_EQ(nrv_ruserok("hostb", 0, "bob", "alice"), 0);
  // A refusal in the hosts-equivalence file leaves RHOSTS to speak.
  hosts_equiv("-hosta\n");
  rhosts("hosta bob\n");
  EXPECT_EQ(nrv_ruserok("hosta", 0, "bob", "alice"), 0);
}

TEST_F(NrvTrust, AnOverlongLineNeverGrants) {
  // Read in 64-character pieces, the tail " +" would have been a line of its
  // own trusting everyone.
  std::string line = "hostb " + std::string(60, 'u');
  ASSERT_GT(line.size(), 64u);
  rhosts(line + " +\n");
  EXPECT_EQ(nrv_ruserok("hosta", 0, "bob", "alice"), -1);
  rhosts(std::string(100, 'x') + "\nhosta bob\n");  // the next line still counts
  EXPECT_EQ(nrv_ruserok("hosta", 0, "bob", "alice"), 0);
  // 6 + 54 + 4 = 64 characters, the longest line that is read. Its last token is the one that
  // grants, and the line ending does not count towards the length.
  std::string exact = "hosta " + std::string(54, 'u') + " bob";
  ASSERT_EQ(exact.size(), 64u);
  rhosts(exact + "\r\n");
  EXPECT_EQ(nrv_ruserok("hosta", 0, "bob", "alice"), 0);
}

TEST_F(NrvTrust, AHostEndingInADotIsOfTheLocalDomain) {
  // The zeroed buffer and the size less one keep the name terminated even if the host cuts it
  // short.
  char name[256] = {0};
  ASSERT_EQ(gethostname(name, sizeof name - 1), 0);
  const char* dot = strchr(name, '.');
  // The expected name borrows this machine's domain: on a machine called pc.lan it is hosta.lan,
  // and without a domain it is plain hosta.
  std::string full = dot ? std::string("hosta.") + (dot + 1) : "hosta";
  rhosts("hosta. bob\n");
  EXPECT_EQ(nrv_ruserok(full.c_str(), 0, "bob", "alice"), 0) << full;
  EXPECT_EQ(nrv_ruserok("hostb", 0, "bob", "alice"), -1);
}

TEST_F(NrvTrust, HostsEquivalenceServesAllButTheSuperuser) {
  hosts_equiv("hosta bob\n");
  EXPECT_EQ(nrv_ruserok("hosta", 0, "bob", "alice"), 0);
  // With the second argument set, HOSTS.EQV is passed over even though it would grant; RHOSTS is
  // still read, as the last check shows.
  EXPECT_EQ(nrv_ruserok("hosta", 1, "bob", "alice"), -1);
  rhosts("hosta bob\n");
  EXPECT_EQ(nrv_ruserok("hosta", 1, "bob", "alice"), 0);
}

TEST_F(NrvTrust, AFileThatIsNotPrivateIsIgnored) {
  struct Case {
    const char* name;
    mode_t mode;
    int result;
  } cases[] = {
      {"private", 0600, 0},
      {"readable by all", 0644, 0},
      {"group may write", 0620, -1},
      {"others may write", 0602, -1},
  };
  for (const Case& c : cases) {
    rhosts("hosta bob\n", c.mode);
    EXPECT_EQ(nrv_ruserok("hosta", 0, "bob", "alice"), c.result) << c.name;
    hosts_equiv("hosta bob\n", c.mode);
    // RHOSTS has to go before the second check, or its own grant would hide what HOSTS.EQV
    // decides. HOSTS.EQV is removed in turn so that it cannot answer for the next row's RHOSTS.
    unlink(host("user/RHOSTS").c_str());
    EXPECT_EQ(nrv_ruserok("hosta", 0, "bob", "alice"), c.result) << "equiv " << c.name;
    unlink(host("c/ETC/HOSTS.EQV").c_str());
  }

  write_home("real", "hosta bob\n");
  // The link's target is private and would grant, so the refusal comes from RHOSTS being a link.
  ASSERT_EQ(symlink(host("user/real").c_str(), host("user/RHOSTS").c_str()), 0);
  EXPECT_EQ(nrv_ruserok("hosta", 0, "bob", "alice"), -1);
  unlink(host("user/RHOSTS").c_str());

  if (geteuid() != 0) GTEST_SKIP() << "changing a file's owner needs root";
  rhosts("hosta bob\n");
  // The mode stays 0600 and the text would grant, which leaves the foreign owner as the one reason
  // to refuse.
  ASSERT_EQ(chown(host("user/RHOSTS").c_str(), 65534, 65534), 0);
  EXPECT_EQ(nrv_ruserok("hosta", 0, "bob", "alice"), -1);
}

TEST_F(NrvTrust, MissingFilesAndArgumentsRefuse) {
  EXPECT_EQ(nrv_ruserok("hosta", 0, "alice", "alice"), -1);
  rhosts("+ +\n");
  EXPECT_EQ(nrv_ruserok(nullptr, 0, "alice", "alice"), -1);
  EXPECT_EQ(nrv_ruserok("hosta", 0, nullptr, "alice"), -1);
  EXPECT_EQ(nrv_ruserok("hosta", 0, "alice", nullptr), -1);
  // The same file grants once no argument is null, so the three refusals above are due to the
  // nulls and not to its text.
  EXPECT_EQ(nrv_ruserok("hosta", 0, "alice", "bob"), 0);
}

}  // namespace
