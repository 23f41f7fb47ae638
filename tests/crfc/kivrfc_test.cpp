// The router address file.
#include "crfc/kivrfc.h"

#include <cstdlib>

#include "tests/support/capture.h"
#include "tests/support/sandbox.h"

namespace {

class RouterAddr : public Sandbox {
 protected:
  void SetUp() override {
    Sandbox::SetUp();
    kivrfc_reset();
  }
};

TEST_F(RouterAddr, FirstWordOfTheFile) {
  struct Case {
    std::string text, addr;
  } cases[] = {
      {"hostx:4711:10.0.0.1\n", "hostx:4711:10.0.0.1"},
      {"hostx:1 more", "hostx:1"},
      {"hostx:1\tmore", "hostx:1"},
      {"\n  hostx:2\r\n", "hostx:2"},  // leading blanks and line ends skipped
      {std::string(300, 'a'), std::string(256, 'a')},
  };
  for (const Case& c : cases) {
    write_file("home/etc/_router.adr", c.text);
    // The reset has to follow the write: it makes the next call read the file again instead of
    // giving the address of the case before.
    kivrfc_reset();
    ASSERT_NE(kivrfc_router_addr(), nullptr);
    EXPECT_EQ(kivrfc_router_addr(), c.addr);
  }
}

TEST_F(RouterAddr, MissingFileOrHomeGivesNoAddress) {
  Capture out(1);
  EXPECT_EQ(kivrfc_router_addr(), nullptr);
  EXPECT_EQ(out.take(), "Cannot open router address file: T:\\home\\etc\\_router.adr\n");
  // No reset stands between the two calls, so a failed lookup is not remembered: the second call
  // looks again and now stops at the missing variable, before it gets to a file name.
  unsetenv("ZEP_HOME");
  Capture again(1);
  EXPECT_EQ(kivrfc_router_addr(), nullptr);
  EXPECT_EQ(again.take(), "Unknown ZEP_HOME environment variable.\n");
}

}  // namespace
