/*
 * Checks which command arguments are shown as "***": the one after a switch with a secret name, or
 * the part behind "=" when the name before it is secret.
 */
#include "platform/secret.h"

#include <gtest/gtest.h>

TEST(Secret, NamesAndShownArguments) {
  // The word has to stand apart: "my_key" is masked but "monkey" is not.
  struct {
    const char* previous;
    const char* arg;
    const char* shown;
  } cases[] = {
      {"-pw", "x", "***"},          {"/PW", "x", "***"},
      {"-password", "x", "***"},    {"--api-token", "x", "***"},
      {"-p", "project", "project"}, {"pw", "x", "x"},  // not a switch
      {nullptr, "TOKEN=abc", "TOKEN=***"}, {nullptr, "my_key=k", "my_key=***"},
      {nullptr, "monkey=k", "monkey=k"},  {nullptr, "=x", "=x"},
      {"-pw=a", "x", "x"},          {nullptr, "-secret=s", "-secret=***"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(secret_shown_arg(c.previous, c.arg), c.shown) << (c.previous ? c.previous : "") << " " << c.arg;
}
