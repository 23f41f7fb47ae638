// A loop that appends to a string and to an array.
#include "tests/kiv/op_fixture.h"

using namespace optest;

TEST(OpLoop, AppendsToAStringAndAnArray) {
  for (int n : {0, 1, 5, 300}) {
    std::string text, parts;
    for (int i = 0; i < n; i++) {
      text += "ab";
      parts += stext("ab");
    }
    std::string want = "p2" + stext(text) + "m" + std::to_string(n + 1) + ",1L" + parts;
    outcome r = op_run("op_loop", "append", {"a" + std::to_string(n), stext("ab")});
    EXPECT_TRUE(r.ok && r.value == want) << n << ": " << r;
  }
}
