// Runs a check as an unprivileged user, in a forked child: as "nobody" when
// the tests run as root, else as the current user (already unprivileged).
// Tests that expect a permission refusal use it, since root is refused
// nothing.
#pragma once
#include <functional>

// The check's result (0..253), or -1 when the child could not drop its
// privileges (the caller then skips).
int run_unprivileged(const std::function<int()>& check);
