// Router posts over an in-memory router.
#include "platform/posts.h"

#include "tests/support/fake_router.h"
#include "tests/support/sandbox.h"

namespace {

// Attaches the in-memory router for the length of one test. It is detached before the sandbox goes
// down, because router_ dies with the fixture.
class Posts : public Sandbox {
 protected:
  void SetUp() override {
    Sandbox::SetUp();
    Post_SetRouter(&router_);
  }
  void TearDown() override {
    Post_SetRouter(nullptr);
    Sandbox::TearDown();
  }
  FakeRouter router_;
};

TEST_F(Posts, WrittenAndReadBack) {
  ASSERT_EQ(Post_Message("greeting", "hello", 3), 1);
  char buf[16];
  size_t size = sizeof buf;
  // size is read as the buffer's capacity and rewritten as the bytes used: 16 goes in, and 6 comes
  // back for five letters and the terminator.
  ASSERT_EQ(Post_GetMessage("greeting", buf, &size, 1), 1);
  EXPECT_STREQ(buf, "hello");
  EXPECT_EQ(size, 6u);
  EXPECT_EQ(Post_DelMessage("greeting", 1), 1);
  size = sizeof buf;
  EXPECT_EQ(Post_GetMessage("greeting", buf, &size, 1), 1);  // now empty
  EXPECT_STREQ(buf, "");
  EXPECT_EQ(router_.calls, (std::vector<std::string>{"post greeting 3", "get greeting 1",
                                                     "del greeting 1", "get greeting 1"}));
}

TEST_F(Posts, ReaderWithABufferTooSmallGetsTheSizeNeeded) {
  ASSERT_EQ(Post_Message("four", "abcd", 3), 1);
  char buf[4] = {'x', 'x', 'x', 'x'};
  size_t size = sizeof buf;
  // Four letters need five bytes, so a capacity of 4 is refused. The 5 left in size then serves as
  // the capacity of big.
  EXPECT_EQ(Post_GetMessage("four", buf, &size, 1), 0);
  EXPECT_EQ(size, 5u);
  EXPECT_EQ(std::string(buf, 4), "xxxx");  // nothing copied
  char big[5];
  EXPECT_EQ(Post_GetMessage("four", big, &size, 1), 1);
  EXPECT_STREQ(big, "abcd");
}

TEST_F(Posts, NoRouterGivesZero) {
  router_.unreachable = true;
  char buf[8];
  size_t size = sizeof buf;
  EXPECT_EQ(Post_Message("a", "b", 3), 0);
  EXPECT_EQ(Post_GetMessage("a", buf, &size, 1), 0);
  // Here size keeps its value, unlike in the too-small case, where it is raised to the size
  // needed.
  EXPECT_EQ(size, sizeof buf);
  EXPECT_EQ(Post_DelMessage("a", 1), 0);
  Post_SetRouter(nullptr);
  EXPECT_EQ(Post_Message("a", "b", 3), 0);
  EXPECT_EQ(Post_GetMessage("a", buf, &size, 1), 0);
}

}  // namespace
