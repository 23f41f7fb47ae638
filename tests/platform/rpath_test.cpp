/*
 * Table tests for path functions that work on text alone and take a kind, which selects the
 * separators and the forms of a root. Most tests run rows of kind, input and expected result
 * through one function, with a null result shown as "<NULL>" and its errno checked as well. The
 * last two tests cover the length limit and the functions that give the same answer for both
 * kinds.
 */
#include "platform/RPath.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

namespace {

constexpr int W = RPATH_WINDOWS;
// With this kind only '/' separates names; backslashes and drive letters are ordinary characters.
constexpr int U = 2;

// Keeps "no result" apart from an empty result. Removing the last name of "a" gives an empty text,
// while a root gives none.
std::string shown(const char* text) { return text ? std::string(text) : std::string("<NULL>"); }

struct TestRow {
  int kind;
  const char* path;
  int expected;
};

struct TextRow {
  int kind;
  const char* path;
  const char* expected;  // "<NULL>" for no result
};

// Each row's result; a missing result must come with error 2.
template <size_t N>
void check_rows(const char* (*op)(int, const char*), const TextRow (&rows)[N]) {
  for (const TextRow& r : rows) {
    // Cleared for each row, so that an error left by an earlier row cannot satisfy the check
    // below.
    errno = 0;
    const char* got = op(r.kind, r.path);
    EXPECT_EQ(shown(got), r.expected) << r.kind << r.path;
    if (got == nullptr) {
      EXPECT_EQ(errno, ENOENT) << r.path;
    }
  }
}

}  // namespace

TEST(RPath, FormTests) {
  // Two leading separators are enough, even mixed ones, and no share is needed. With the other
  // kind "//h/s" is a plain path.
  const TestRow unc[] = {
      {W, "\\\\h\\s", 1}, {W, "//h/s", 1}, {W, "\\/h", 1}, {U, "//h/s", 0},
      {W, "\\a", 0},      {W, "", 0},      {W, "\\", 0},
  };
  for (const TestRow& r : unc) {
    EXPECT_EQ(RPath_IsUNC(r.kind, r.path), r.expected) << r.kind << r.path;
  }

  // "C:a" depends on the drive's current directory and is not absolute, whereas "\\a" counts as
  // absolute without naming a drive.
  const TestRow absolute[] = {
      {W, "C:\\a", 1}, {W, "c:/a", 1}, {W, "C:a", 0},  {W, "\\a", 1},  {W, "/a", 1},
      {W, "\\\\h", 1}, {W, "a", 0},    {W, "", 0},     {W, "C:", 0},   {U, "/a", 1},
      {U, "C:/a", 0},  {U, "\\a", 0},  {U, "a/b", 0},
  };
  for (const TestRow& r : absolute) {
    EXPECT_EQ(RPath_IsAbsolute(r.kind, r.path), r.expected) << r.kind << r.path;
  }

  // A network root needs both host and share: "\\\\h" is absolute above but no root here. Extra
  // separators after a root do not change the answer.
  const TestRow root[] = {
      {W, "C:\\", 1},        {W, "C:\\\\", 1},      {W, "C:\\a", 0},   {W, "\\", 1},
      {W, "/", 1},           {W, "\\\\h\\s", 1},    {W, "\\\\h\\s\\", 1}, {W, "\\\\h", 0},
      {W, "\\\\h\\", 0},     {W, "\\\\h\\s\\a", 0}, {W, "C:", 0},      {W, "a", 0},
      {U, "/", 1},           {U, "//", 1},          {U, "/a", 0},      {U, "\\", 0},
  };
  for (const TestRow& r : root) {
    EXPECT_EQ(RPath_IsRoot(r.kind, r.path), r.expected) << r.kind << r.path;
  }
}

TEST(RPath, GetNameLast) {
  // Separators at the end are skipped before the name is taken, and a root has no name. In "C:x"
  // the name starts right after the drive.
  const TextRow rows[] = {
      {W, "C:\\a\\b\\", "b"}, {W, "C:\\a/b", "b"},   {W, "C:\\", "<NULL>"}, {W, "C:x", "x"},
      {W, "a", "a"},          {W, "\\\\h\\s", "<NULL>"}, {W, "\\\\h\\s\\x", "x"}, {W, "", "<NULL>"},
      {U, "/usr/lib", "lib"}, {U, "/usr/lib//", "lib"}, {U, "a\\b", "a\\b"}, {U, "/", "<NULL>"},
  };
  check_rows(RPath_GetNameLast, rows);
}

TEST(RPath, AddName) {
  struct Row {
    int kind;
    const char *dir, *name, *expected;
  };
  // A separator is added only where one is missing. After a bare drive the Windows kind adds none,
  // since "C:\\x" would be another path than "C:x". An absolute name is refused, but "D:b" is not
  // absolute and is joined like any other name.
  const Row rows[] = {
      {W, "C:", "x", "C:x"},
      {U, "/usr", "x", "/usr/x"},
      {U, "/usr", "/x", "<NULL>"},
      {U, "/usr/", "x", "/usr/x"},
      {U, "a", "b\\c", "a/b\\c"},
      {U, "C:", "x", "C:/x"},
      {W, "C:\\a", "b", "C:\\a\\b"},
      {W, "C:\\a\\", "b", "C:\\a\\b"},
      {W, "C:/a/", "b", "C:/a/b"},
      {W, "", "b", "b"},
      {W, "C:\\a", "\\b", "<NULL>"},
      {W, "C:\\a", "/b", "<NULL>"},
      {W, "C:\\a", "D:\\b", "<NULL>"},
      {W, "C:\\a", "\\\\h\\s", "<NULL>"},
      {W, "C:\\a", "D:b", "C:\\a\\D:b"},
  };
  for (const Row& r : rows) {
    errno = 0;
    const char* got = RPath_AddName(r.kind, r.dir, r.name);
    EXPECT_EQ(shown(got), r.expected) << r.kind << r.dir << " + " << r.name;
    if (got == nullptr) {
      EXPECT_EQ(errno, EINVAL);
    }
  }
}

TEST(RPath, RemoveNameFirst) {
  // The root, drive or share stays and the first name after it goes, with its separators:
  // "X:\\a\\\\b\\c" becomes "X:\\b\\c".
  const TextRow rows[] = {
      {W, "X:\\a\\b", "X:\\b"},        {W, "X:\\a\\\\b\\c", "X:\\b\\c"}, {W, "X:\\a", "X:\\"},
      {W, "X:\\a\\", "X:\\"},          {W, "X:\\", "<NULL>"},            {W, "X:a\\b", "X:b"},
      {W, "a\\b", "b"},                {W, "\\\\h\\s\\a\\b", "\\\\h\\s\\b"},
      {W, "\\\\h\\s\\a", "\\\\h\\s\\"}, {W, "\\\\h\\s", "<NULL>"},       {W, "\\\\h", "<NULL>"},
      {U, "/a/b/c", "/b/c"},           {U, "a/b", "b"},                  {U, "a", ""},
      {U, "/", "<NULL>"},              {U, "a\\b/c", "c"},
  };
  check_rows(RPath_RemoveNameFirst, rows);
}

TEST(RPath, RemoveNameLast) {
  // The separator before the name goes with it unless it belongs to the root: "X:\\a" leaves
  // "X:\\". A share is left without one, unlike in RemoveNameFirst, which gives "\\\\h\\s\\".
  const TextRow rows[] = {
      {W, "X:\\a", "X:\\"},          {W, "X:\\a\\b", "X:\\a"},         {W, "X:\\a\\b\\", "X:\\a"},
      {W, "X:\\a\\\\b", "X:\\a"},    {W, "X:\\", "<NULL>"},            {W, "X:a", "X:"},
      {W, "\\a", "\\"},              {W, "\\\\h\\s\\a", "\\\\h\\s"},
      {W, "\\\\h\\s\\a\\b", "\\\\h\\s\\a"},
      {W, "\\\\h\\s", "<NULL>"},     {W, "a\\b", "a"},                 {W, "a", ""},
      {U, "/usr", "/"},              {U, "/usr/lib", "/usr"},          {U, "/usr/lib/", "/usr"},
      {U, "a\\b", ""},               {U, "/", "<NULL>"},
  };
  check_rows(RPath_RemoveNameLast, rows);
}

TEST(RPath, OverlongTextsAreRefused) {
  // The 3 characters of "C:\\" and the filler make exactly RPATH_TEXT_MAX, the longest text
  // accepted. One more character is refused.
  const std::string fits = "C:\\" + std::string(RPATH_TEXT_MAX - 3, 'a');
  const std::string too_long = fits + "a";
  EXPECT_EQ(shown(RPath_GetNameLast(W, fits.c_str())), std::string(RPATH_TEXT_MAX - 3, 'a'));
  for (auto op : {RPath_GetNameLast, RPath_RemoveNameFirst, RPath_RemoveNameLast}) {
    errno = 0;
    EXPECT_EQ(op(W, too_long.c_str()), nullptr);
    EXPECT_EQ(errno, E2BIG);
  }
  errno = 0;
  EXPECT_EQ(RPath_AddName(W, fits.c_str(), "b"), nullptr);  // the join would pass the limit
  EXPECT_EQ(errno, E2BIG);
  // errno still holds E2BIG from the call before, so EINVAL can only come from this one.
  EXPECT_EQ(RPath_AddName(W, nullptr, "b"), nullptr);
  EXPECT_EQ(errno, EINVAL);
}

TEST(RPath, LocalOperationsIgnoreTheKind) {
  for (int kind : {W, U}) {
    // The backslash separates names even for kind U here, and the comparisons below ignore case.
    EXPECT_EQ(RPath_IsSeparated(kind, "a\\b"), 1) << kind;
    EXPECT_EQ(RPath_IsSeparated(kind, "ab"), 0) << kind;
    EXPECT_EQ(RPath_IsSubpath(kind, "c:\\a", "C:\\A\\b"), 1) << kind;
    // A common beginning is not enough: the match has to end at a whole name, so "ab" does not lie
    // under "a".
    EXPECT_EQ(RPath_IsSubpath(kind, "C:\\a", "C:\\ab"), 0) << kind;
    EXPECT_EQ(shown(RPath_GetSubpath(kind, "C:\\a", "C:\\a\\b\\c")), "b\\c") << kind;
    EXPECT_EQ(RPath_IsEquivalent(kind, "C:\\a\\.\\b", "c:\\A\\b"), 1) << kind;
  }
}
