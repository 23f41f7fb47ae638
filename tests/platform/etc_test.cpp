/*
 * Table test of etc_FdSetIntersects; its rows show that the lowest descriptor of the first set
 * alone decides the answer.
 */
#include "platform/etc.h"

#include <gtest/gtest.h>

namespace {

fd_set set_of(std::initializer_list<int> fds) {
  fd_set s;
  FD_ZERO(&s);
  for (int fd : fds) FD_SET(fd, &s);
  return s;
}

}  // namespace

TEST(Etc, FdSetIntersectsLooksAtTheFirstSocketOnly) {
  struct Row {
    fd_set set, other;
    int expected;
  };
  // The last row uses the highest descriptor an fd_set can hold.
  const Row rows[] = {
      {set_of({3, 9}), set_of({3}), 1},
      {set_of({3, 9}), set_of({9}), 0},  // only the first socket counts
      {set_of({}), set_of({3}), 0},
      {set_of({7}), set_of({}), 0},
      {set_of({FD_SETSIZE - 1}), set_of({1, FD_SETSIZE - 1}), 1},
  };
  for (const Row& r : rows) EXPECT_EQ(etc_FdSetIntersects(&r.set, &r.other), r.expected);
}
