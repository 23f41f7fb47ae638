// The environment is process-wide; every test runs in its own process.
#include "platform/Env.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

// Read directly to compare with what the Env functions say about the same environment.
extern char** environ;

namespace {

// Asks the host directly, past the Env functions and their own list, and keeps "unset" apart from
// "empty".
std::optional<std::string> host_env(const char* name) {
  const char* v = getenv(name);
  if (v == nullptr) return std::nullopt;
  return std::string(v);
}

// nullptr as "NULL" so that tables can expect failures.
std::string shown(const char* text) { return text ? std::string(text) : std::string("<NULL>"); }

}  // namespace

TEST(Env, SetThenGetIgnoresCaseAndKeepsOneVariable) {
  ASSERT_EQ(Env_Set("PATH", "C:\\bin;C:\\tools"), 1);
  for (const char* spelling : {"PATH", "path", "Path"}) {
    EXPECT_EQ(shown(Env_Get(spelling)), "C:\\bin;C:\\tools") << spelling;
  }
  EXPECT_EQ(host_env("PATH"), "C:\\bin;C:\\tools");

  // Set under another spelling: the variable keeps the one it has.
  setenv("ZT_MIXED", "old", 1);
  // The name matches in any case, but the host is case-sensitive: writing under the new spelling
  // would leave two variables, so the old one is reused.
  ASSERT_EQ(Env_Set("zt_Mixed", "new"), 1);
  EXPECT_EQ(host_env("ZT_MIXED"), "new");
  EXPECT_EQ(host_env("zt_Mixed"), std::nullopt);
  EXPECT_EQ(shown(Env_GetTraditional("zt_mixed")), "ZT_MIXED=new");
  ASSERT_EQ(Env_Set("ZT_MIXED", "newer"), 1);
  EXPECT_EQ(shown(Env_Get("zt_mixed")), "newer");
}

TEST(Env, GetReadsTheProcessEnvironmentOnceAndKeepsIt) {
  setenv("ZT_READ", "first", 1);
  EXPECT_EQ(shown(Env_Get("ZT_READ")), "first");
  EXPECT_EQ(shown(Env_GetTraditional("zt_read")), "ZT_READ=first");
  // Changes made with setenv after the first read go unseen; code that has to change a variable
  // for later Env_Get calls must use Env_Set.
  setenv("ZT_READ", "changed behind its back", 1);
  EXPECT_EQ(shown(Env_Get("ZT_READ")), "first");  // the own list shadows it

  errno = 0;
  EXPECT_EQ(Env_Get("ZT_NEVER_SET"), nullptr);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(Env_GetTraditional("ZT_NEVER_SET"), nullptr);
  EXPECT_EQ(Env_Get(""), nullptr);
  EXPECT_EQ(errno, ENOENT);
}

TEST(Env, LimitsOfNamesAndValues) {
  // NAME=value of exactly 4096 characters is accepted, one more is not.
  const std::string name = "ZT_LIMIT";
  // The name has 8 characters and "=" is one more, which leaves 4087 for the value to reach 4096.
  const std::string fits(ENV_TEXT_MAX - name.size() - 1, 'v');
  EXPECT_EQ(Env_Set(name.c_str(), fits.c_str()), 1);
  EXPECT_EQ(shown(Env_Get(name.c_str())), fits);
  errno = 0;
  EXPECT_EQ(Env_Set(name.c_str(), (fits + "v").c_str()), 0);
  EXPECT_EQ(errno, E2BIG);
  EXPECT_EQ(shown(Env_Get(name.c_str())), fits);  // unchanged

  // The limit is one lower in this form: 8 + 1 + 4086 = 4095 characters pass and 4096 fail.
  const std::string traditional = name + "=" + std::string(ENV_TEXT_MAX - name.size() - 2, 't');
  EXPECT_EQ(Env_SetTraditional(traditional.c_str()), 1);  // 4095 characters
  EXPECT_EQ(Env_SetTraditional((traditional + "t").c_str()), 0);
  EXPECT_EQ(errno, E2BIG);
  // A text without "=" is reported with the same code as one that is too long, so E2BIG alone does
  // not tell the two apart.
  EXPECT_EQ(Env_SetTraditional("NO_EQUALS_SIGN"), 0);
  EXPECT_EQ(errno, E2BIG);
  // The first "=" ends the name; later ones belong to the value.
  EXPECT_EQ(Env_SetTraditional("ZT_TRAD=a=b"), 1);
  EXPECT_EQ(shown(Env_Get("ZT_TRAD")), "a=b");

  // An empty name or one containing "=" could not be told from its value in NAME=value form.
  for (const char* bad : {"", "A=B"}) {
    errno = 0;
    EXPECT_EQ(Env_Set(bad, "x"), 0);
    EXPECT_EQ(errno, EINVAL);
  }
}

TEST(Env, OverlongProcessValuesAreRefusedOrAnsweredUnkept) {
  // Set with setenv because Env_Set would refuse a value of this length.
  setenv("ZT_HUGE", std::string(ENV_TEXT_MAX + 1, 'h').c_str(), 1);
  errno = 0;
  EXPECT_EQ(Env_Get("ZT_HUGE"), nullptr);
  EXPECT_EQ(errno, E2BIG);

  // 4096 characters may be read, but NAME=value would not fit the own list:
  // the value is answered all the same, with 12 telling it was not kept.
  const std::string big(ENV_TEXT_MAX, 'b');
  setenv("ZT_BIG", big.c_str(), 1);
  errno = 0;
  EXPECT_EQ(shown(Env_Get("ZT_BIG")), big);
  EXPECT_EQ(errno, ENOMEM);
  // This form answers from the own list, where the value found no room.
  EXPECT_EQ(Env_GetTraditional("ZT_BIG"), nullptr);
}

TEST(Env, UnsetRemovesFromBothPlaces) {
  ASSERT_EQ(Env_Set("ZT_GONE", "x"), 1);
  EXPECT_EQ(Env_Unset("zt_gone"), 1);
  EXPECT_EQ(host_env("ZT_GONE"), std::nullopt);
  EXPECT_EQ(Env_Get("ZT_GONE"), nullptr);

  // Known to the own list only: the result says the process lacked it.
  setenv("ZT_SHADOW", "x", 1);
  // This read brings the variable into the own list, so that removing it from the process leaves
  // the list as the only holder.
  ASSERT_NE(Env_Get("ZT_SHADOW"), nullptr);
  unsetenv("ZT_SHADOW");
  EXPECT_EQ(Env_Unset("ZT_SHADOW"), 0);
  EXPECT_EQ(Env_Get("ZT_SHADOW"), nullptr);
  EXPECT_EQ(Env_Unset("ZT_NEVER_SET"), 0);

  setenv("ZT_ORDER_1", "1", 1);
  setenv("ZT_ORDER_2", "2", 1);
  setenv("ZT_ORDER_3", "3", 1);
  // Taking out the middle one shows that its neighbours stay and keep their order.
  EXPECT_EQ(Env_Unset("ZT_ORDER_2"), 1);
  std::vector<std::string> order;
  for (char** e = environ; *e != nullptr; ++e) {
    if (std::string(*e).rfind("ZT_ORDER_", 0) == 0) order.emplace_back(*e);
  }
  EXPECT_EQ(order, (std::vector<std::string>{"ZT_ORDER_1=1", "ZT_ORDER_3=3"}));
}

TEST(Env, WalkOfTheProcessEnvironment) {
  ASSERT_EQ(Env_Set("ZT_WALK", "w"), 1);
  std::vector<std::string> walked;
  // The position is kept between calls, and each entry is copied before the next call moves on.
  for (const char* e = Env_GetFirst(); e != nullptr; e = Env_GetNext()) walked.emplace_back(e);
  // ENOENT marks the ordinary end of the walk, and asking again afterwards still gives null.
  EXPECT_EQ(errno, ENOENT);
  std::vector<std::string> expected;
  for (char** e = environ; *e != nullptr; ++e) expected.emplace_back(*e);
  EXPECT_EQ(walked, expected);
  EXPECT_NE(std::find(walked.begin(), walked.end(), "ZT_WALK=w"), walked.end());
  EXPECT_EQ(Env_GetNext(), nullptr);
}

TEST(Env, PrependAndPostpendPaths) {
  // A separator is written only between two non-empty parts, so an empty list or item adds no
  // stray ";".
  struct Row {
    const char *list, *item, *prepended, *postpended;
  };
  const Row rows[] = {
      {"", "x", "x", "x"},
      {"a;b", "", "a;b", "a;b"},
      {"a;b", "c", "c;a;b", "a;b;c"},
      {"", "", "", ""},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(shown(Env_PrependPath(r.list, r.item)), r.prepended) << r.list << " " << r.item;
    EXPECT_EQ(shown(Env_PostpendPath(r.list, r.item)), r.postpended) << r.list << " " << r.item;
  }
  // 2048 + 1 + 2047 = 4096 characters just fit, the separator included; one more is refused in
  // both directions.
  const std::string half(2048, 'p'), rest(2047, 'q');
  EXPECT_EQ(shown(Env_PostpendPath(half.c_str(), rest.c_str())), half + ";" + rest);
  errno = 0;
  EXPECT_EQ(Env_PostpendPath(half.c_str(), (rest + "q").c_str()), nullptr);
  EXPECT_EQ(errno, E2BIG);
  EXPECT_EQ(Env_PrependPath(half.c_str(), (rest + "q").c_str()), nullptr);
}

TEST(Env, WalkOfAPathList) {
  struct Row {
    const char* list;
    std::vector<std::string> elements;
  };
  // An empty element counts at the start or in the middle, but a final ";" adds none: "a;;b" has
  // three elements and "a;" has one.
  const Row rows[] = {
      {"a;;b", {"a", "", "b"}},
      {"a;", {"a"}},
      {";a", {"", "a"}},
      {"", {}},
      {"C:\\bin;D:\\x y", {"C:\\bin", "D:\\x y"}},
  };
  for (const Row& r : rows) {
    std::vector<std::string> got;
    // The list is given once, and Env_GetPathNext carries on from the position kept inside.
    for (const char* e = Env_GetPathFirst(r.list); e != nullptr; e = Env_GetPathNext()) {
      got.emplace_back(e);
    }
    EXPECT_EQ(errno, ENOENT) << r.list;
    EXPECT_EQ(got, r.elements) << r.list;
  }
  errno = 0;
  EXPECT_EQ(Env_GetPathFirst(std::string(ENV_TEXT_MAX + 1, 'l').c_str()), nullptr);
  EXPECT_EQ(errno, E2BIG);
  EXPECT_EQ(shown(Env_GetPathFirst(std::string(ENV_TEXT_MAX, 'l').c_str())),
            std::string(ENV_TEXT_MAX, 'l'));
}

TEST(Env, ExpandReferences) {
  ASSERT_EQ(Env_Set("ZT_A", "alpha"), 1);
  ASSERT_EQ(Env_Set("ZT_B", "beta"), 1);
  ASSERT_EQ(Env_Set("ZT_REF", "$ZT_A"), 1);
  ASSERT_EQ(Env_Set("ZT_PCT", "%ZT_A%"), 1);
  // The rows with NOSUCH need it absent, even if the caller's environment has it.
  Env_Unset("NOSUCH");
  struct Row {
    const char* text;
    const char* expanded;  // nullptr: fails with 2
  };
  // The two forms treat unknown names differently: "%NOSUCH%" stays as written, while "$NOSUCH"
  // disappears. A "$" name runs as far as letters, digits and "_" go, so "$ZT_A_X" asks for ZT_A_X
  // and not ZT_A. An unclosed "${" is the one form that fails.
  const Row rows[] = {
      {"abc%NOSUCH%def", "abc%NOSUCH%def"},
      {"a$NOSUCH.b", "a.b"},
      {"${HOME", nullptr},
      {"%ZT_A%\\x", "alpha\\x"},
      {"%zt_a%", "alpha"},
      {"x%ZT_A", "x%ZT_A"},
      {"%ZT_A%%ZT_B%", "alphabeta"},
      {"%%", "%%"},
      {"50% off", "50% off"},
      {"$ZT_A-${ZT_B}", "alpha-beta"},
      {"${zt_b}s", "betas"},
      {"$ZT_A_X", ""},
      {"cost $ 5", "cost  5"},
      {"end$", "end"},
      {"${}x", "x"},
      {"%ZT_REF%", "alpha"},     // the "$" pass runs on the result of the "%" pass
      {"$ZT_PCT", "%ZT_A%"},     // but not the other way round
      {"%NOSUCH%$ZT_A", "%NOSUCH%alpha"},
  };
  for (const Row& r : rows) {
    // Cleared for each row, so that a code left by an earlier row cannot satisfy the check.
    errno = 0;
    const char* got = Env_Expand(r.text);
    if (r.expanded == nullptr) {
      EXPECT_EQ(got, nullptr) << r.text;
      EXPECT_EQ(errno, ENOENT) << r.text;
    } else {
      EXPECT_EQ(shown(got), r.expanded) << r.text;
    }
  }
}

TEST(Env, ExpansionOverTheLimitFails) {
  ASSERT_EQ(Env_Set("ZT_HALF", std::string(2048, 'h').c_str()), 1);
  // The limit applies to the result: 2 * 2048 = 4096 passes, and one literal character more fails
  // in either form.
  EXPECT_EQ(shown(Env_Expand("%ZT_HALF%%ZT_HALF%")), std::string(4096, 'h'));
  errno = 0;
  EXPECT_EQ(Env_Expand("%ZT_HALF%%ZT_HALF%x"), nullptr);
  EXPECT_EQ(errno, E2BIG);
  EXPECT_EQ(Env_Expand("$ZT_HALF$ZT_HALF+"), nullptr);
  EXPECT_EQ(errno, E2BIG);
  // The limit also holds for a text with nothing to expand.
  EXPECT_EQ(Env_Expand(std::string(4097, 'x').c_str()), nullptr);
  EXPECT_EQ(errno, E2BIG);
}

TEST(Env, OperatingSystemCodesAndFamilies) {
  struct Row {
    const char* sysname;
    int code, family;
  };
  // The family is the code's hundreds: 102 belongs to 100 and 209 to 200. Names match exactly, so
  // "windowsnt" is unknown and gives 0 for both.
  const Row rows[] = {
      {"Windows", 101, 100},   {"WindowsNT", 102, 100},     {"Windows95", 103, 100},
      {"HP-UX", 201, 200},     {"SunOS", 202, 200},         {"AIX", 203, 200},
      {"IRIX", 204, 200},      {"OSF1", 205, 200},          {"SINIX-N", 206, 200},
      {"SINIX-Y", 207, 200},   {"IRIX64", 208, 200},        {"Linux", 209, 200},
      {"ReliantUNIX-N", 210, 200}, {"ReliantUNIX-Y", 211, 200}, {"windowsnt", 0, 0},
      {"Darwin", 0, 0},        {"", 0, 0},
  };
  for (const Row& r : rows) {
    // Replaces the system's own answer for the rest of the process, so the release and version
    // here are mere fillers.
    Env_SetUname(r.sysname, "1", "2.3");
    errno = 0;
    EXPECT_EQ(Env_GetOsSpecific(), r.code) << r.sysname;
    if (r.code == 0) {
      EXPECT_EQ(errno, ENOENT) << r.sysname;
    }
    EXPECT_EQ(Env_GetOs(), r.family) << r.sysname;
  }
}

TEST(Env, OperatingSystemReleaseNumbers) {
  struct Row {
    const char *sysname, *release, *version;
    int major, minor;
  };
  // "6.1" splits into 6 and 1, the letter in front of "B.10.20" is skipped, and a third number as
  // in "10.2.7" is ignored. A missing minor number counts as 0, as does everything for an unknown
  // system, even when its text is well formed.
  const Row rows[] = {
      {"WindowsNT", "7601", "6.1", 6, 1},
      {"HP-UX", "B.10.20", "B.10.20", 10, 20},
      {"SunOS", "5.8", "Generic", 0, 0},  // neither a digit nor a "."
      {"Linux", "x", "5", 5, 0},
      {"AIX", "4", "3", 4, 3},
      {"IRIX64", "6.5", "10.2.7", 10, 2},
      {"Darwin", "19.6", "19.6", 0, 0},
  };
  for (const Row& r : rows) {
    Env_SetUname(r.sysname, r.release, r.version);
    EXPECT_EQ(Env_GetOsVersionMajor(), r.major) << r.sysname;
    EXPECT_EQ(Env_GetOsVersionMinor(), r.minor) << r.sysname;
  }
}

TEST(Env, ThisSystemIsWindowsNt) {
  // Relies on no Env_SetUname call having been made in this process; otherwise the substituted
  // names would be answered.
  EXPECT_EQ(Env_GetOsSpecific(), 102);
  EXPECT_EQ(Env_GetOs(), 100);
  EXPECT_EQ(Env_GetOsVersionMajor(), 6);
  EXPECT_EQ(Env_GetOsVersionMinor(), 1);
}

TEST(Env, UserNameIsTheCurrentUsers) {
  // Looked up by the effective id, so the expectation also holds when the real user is a different
  // one.
  const passwd* pw = getpwuid(geteuid());
  ASSERT_NE(pw, nullptr);
  EXPECT_EQ(shown(Env_GetUserName()), pw->pw_name);
}
