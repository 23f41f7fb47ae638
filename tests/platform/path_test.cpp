/*
 * Checks how the path library rewrites, splits, joins and compares Windows path text, and how its
 * file calls act on real host files. Most tests walk a table of inputs and expected results,
 * printing the failing input with the mismatch. The text tests need no files, while the file tests
 * run in a sandbox directory that the drive map shows as T:, with C: standing for the host's own
 * root. Where an error code matters, errno is cleared before the call, so the value seen
 * afterwards was set by that call. The current directory, the umask and the unique-name counter
 * belong to the process, so the order of calls within a test matters.
 */
#include "platform/Path.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "norvale/src/norvale.h"
#include "tests/support/capture.h"
#include "tests/support/sandbox.h"
#include "win32/w32_drive.h"

namespace fs = std::filesystem;

namespace {

// Building a std::string from a null pointer is undefined, so null becomes visible text that a
// failed comparison can print. The copy also keeps the result apart from whatever buffer the
// library returned.
std::string str(const char* s) { return s ? s : "(null)"; }

// The Windows form of a host path on drive C: ("/a/b" is "C:\a\b").
std::string on_c(const std::string& host) {
  // The host path must start with a slash; "a/b" would give "C:a\b", which is relative to the
  // current directory of drive C.
  std::string w = "C:" + host;
  for (char& c : w)
    if (c == '/') c = '\\';
  return w;
}

}  // namespace

class PathText : public ::testing::Test {};

// Separators turn into backslashes and runs of them collapse. A trailing one is dropped unless it
// belongs to a root: "C:\" and "\\host\share\" keep theirs, but "\\host\" has no share and loses
// it. The home of an unknown user is replaced by nothing, which leaves "\x\y".
TEST_F(PathText, Normalize) {
  struct { const char* in; const char* out; } cases[] = {
      {"C:/a//b/", "C:\\a\\b"},
      {"//host//share/x", "\\\\host\\share\\x"},
      {"C:\\", "C:\\"},
      {"c:/", "c:\\"},
      {"\\\\host\\share\\", "\\\\host\\share\\"},
      {"\\\\host\\", "\\\\host"},
      {"a\\\\\\b\\", "a\\b"},
      {"/", "\\"},
      {"", ""},
      {"~nosuchuser_zep\\x\\y", "\\x\\y"},
  };
  for (auto& c : cases) EXPECT_EQ(str(Path_Normalize(c.in)), c.out) << c.in;
  EXPECT_EQ(str(Path_MakeLcd("C:/A/B")), "c:\\a\\b");
}

TEST_F(PathText, HomeOfTheCurrentUser) {
  setenv("HOMEDRIVE", "T:", 1);
  setenv("HOMEPATH", "\\users\\me", 1);
  EXPECT_EQ(str(Path_GetHome(nullptr)), "T:\\users\\me");
  EXPECT_EQ(str(Path_Normalize("~")), "T:\\users\\me");
  EXPECT_EQ(str(Path_Normalize("~/docs//a")), "T:\\users\\me\\docs\\a");
  errno = 0;
  EXPECT_EQ(Path_GetHome("nosuchuser_zep"), nullptr);
  EXPECT_EQ(errno, ENOENT);
}

// "\" is a root but not absolute, because it names no drive, and "C:" alone is neither. "\\h" is
// UNC and absolute but no root until a share follows. The results are compared with exactly 0 or
// 1, so returning some other nonzero value for true would fail.
TEST_F(PathText, Forms) {
  struct { const char* p; int unc, abs, root; } cases[] = {
      {"\\", 0, 0, 1},         {"C:\\", 0, 1, 1},        {"c:/", 0, 1, 1},
      {"C:", 0, 0, 0},         {"C:\\a", 0, 1, 0},       {"C:a", 0, 0, 0},
      {"\\\\h\\s", 1, 1, 1},   {"\\\\h\\s\\", 1, 1, 1},  {"\\\\h", 1, 1, 0},
      {"\\\\h\\s\\a", 1, 1, 0}, {"a\\b", 0, 0, 0},
  };
  for (auto& c : cases) {
    EXPECT_EQ(Path_IsUNC(c.p), c.unc) << c.p;
    EXPECT_EQ(Path_IsAbsolute(c.p), c.abs) << c.p;
    EXPECT_EQ(Path_IsRoot(c.p), c.root) << c.p;
  }
  EXPECT_STREQ(Path_GetSeparator(), "\\");
  EXPECT_STREQ(Path_GetNull(), "NUL");
}

// An absolute name on a drive loses its drive and is still joined, so "D:\y" under "C:\x" gives
// "C:\x\y", whereas a UNC name replaces the directory altogether. Both warn. A name that merely
// starts with a separator does not count as absolute here.
TEST_F(PathText, JoinWarnsOfAbsoluteNames) {
  struct { const char* dir; const char* name; const char* out; bool warns; } cases[] = {
      {"C:\\x", "D:\\y", "C:\\x\\y", true},
      {"C:\\x", "\\\\h\\s\\y", "\\\\h\\s\\y", true},
      {"C:\\x\\", "\\y/", "C:\\x\\y", false},
      {"C:\\x", "//h/s", "\\\\h\\s", true},
      {"C:\\x", "a/b/", "C:\\x\\a\\b", false},
      {"", "a", "a", false},
      {"C:", "a", "C:\\a", false},
  };
  for (auto& c : cases) {
    Captured out = capture_both([&] { EXPECT_EQ(str(Path_AddName(c.dir, c.name)), c.out); });
    // The warning quotes both arguments as they were passed, before normalizing, so "//h/s" keeps
    // its forward slashes in the message.
    std::string warning =
        std::string("Warning: Cannot add absolute path ") + c.name + " to " + c.dir + " !!!\n";
    // The cases without a warning must leave the error stream empty.
    EXPECT_EQ(out.err, c.warns ? warning : "") << c.dir << " + " << c.name;
  }
}

// A drive or a share counts as part of the first name: "X:\a\b\c" splits into "X:\a" and "b\c",
// and "\\h\s\a\b" into "\\h\s\a" and "b". Removing the last name never eats into a root, so
// "C:\name" gives "C:\" with its backslash.
TEST_F(PathText, Split) {
  struct { const char* p; const char* last_removed; const char* first_removed; const char* last;
           const char* first; } cases[] = {
      {"X:\\a\\b\\c", "X:\\a\\b", "b\\c", "c", "X:\\a"},
      {"C:\\", "C:\\", "", "", "C:\\"},
      {"C:\\name", "C:\\", "", "name", "C:\\name"},
      {"a\\b", "a", "b", "b", "a"},
      {"\\a\\b", "\\a", "b", "b", "a"},
      {"\\\\h\\s\\a\\b", "\\\\h\\s\\a", "b", "b", "\\\\h\\s\\a"},
      {"\\\\h\\s\\a", "\\\\h\\s", "", "a", "\\\\h\\s\\a"},
      {"single", "", "", "single", "single"},
  };
  for (auto& c : cases) {
    EXPECT_EQ(str(Path_RemoveNameLast(c.p)), c.last_removed) << c.p;
    EXPECT_EQ(str(Path_RemoveNameFirst(c.p)), c.first_removed) << c.p;
    EXPECT_EQ(str(Path_GetNameLast(c.p)), c.last) << c.p;
    EXPECT_EQ(str(Path_GetNameFirst(c.p)), c.first) << c.p;
  }
  // With just one name present, removing it leaves an empty string, not null, and ENOENT reports
  // that nothing remained.
  for (const char* nothing_left : {"\\\\h", "single", "C:\\a"}) {
    errno = 0;
    EXPECT_STREQ(Path_RemoveNameFirst(nothing_left), "") << nothing_left;
    EXPECT_EQ(errno, ENOENT) << nothing_left;
  }
}

// Whole names are compared without regard to case, so "c:\a" covers "C:\A\b" but not "C:\ab". A
// path lies under itself with an empty rest; since a mismatch also gives an empty rest, only
// Path_IsSubpath tells the two apart.
TEST_F(PathText, SubpathsAndComparisons) {
  struct { const char* base; const char* path; int sub; const char* rest; } cases[] = {
      {"c:\\a", "C:\\A\\b", 1, "b"},
      {"c:\\a", "C:\\ab", 0, ""},
      {"c:\\a", "C:\\a", 1, ""},
      {"C:/a/", "C:\\a\\b\\c", 1, "b\\c"},
      {"C:\\", "C:\\x", 1, "x"},
      {"", "C:/x", 1, "C:\\x"},
      {"C:\\a\\b", "C:\\a", 0, ""},
  };
  for (auto& c : cases) {
    EXPECT_EQ(Path_IsSubpath(c.base, c.path), c.sub) << c.base << " over " << c.path;
    EXPECT_EQ(str(Path_GetSubpath(c.base, c.path)), c.rest) << c.base << " over " << c.path;
  }
  EXPECT_TRUE(Path_IsIdentical("C:/A//b/", "c:\\a\\B"));
  EXPECT_FALSE(Path_IsIdentical("C:\\a", "C:\\a\\b"));
  // Equivalence resolves the dot names first: "C:\a\.\b\..\c" becomes "C:\a\c", which then matches
  // apart from case.
  EXPECT_TRUE(Path_IsEquivalent("C:\\a\\.\\b\\..\\c", "c:/A/C"));
  EXPECT_TRUE(Path_IsSeparated("a/b"));
  EXPECT_FALSE(Path_IsSeparated("ab"));
}

// A limit is digits, one dot and digits; null or "none" in either case means no limit.
TEST_F(PathText, FileLimits) {
  struct { const char* limit; int is_limit; } limits[] = {
      {nullptr, 1}, {"none", 1}, {"NONE", 1}, {"8.3", 1}, {"12.10", 1},
      {"8.", 0},    {".3", 0},   {"8", 0},    {"x.3", 0}, {"8.3.1", 0},
  };
  for (auto& c : limits) EXPECT_EQ(Path_IsFileLimit(c.limit), c.is_limit) << str(c.limit);

  // The limit holds for directories too: "directory" has 9 characters and fails 8.3 although "f"
  // fits. Host and share names are exempt. A malformed limit, or a path with nothing after its
  // share, is an error with EINVAL rather than a plain misfit.
  struct { const char* path; const char* limit; int fits; int err; } cases[] = {
      {"C:\\dir\\file.txt", "8.3", 1, 0},
      {"C:\\dir\\.profile", "8.3", 0, 0},
      {"C:\\a.b.c", "8.3", 0, 0},
      {"C:\\directory\\f", "8.3", 0, 0},
      {"C:\\dir\\file.text", "8.3", 0, 0},
      {"C:\\any\\name.whatever", nullptr, 1, 0},
      {"C:\\any\\name.whatever", "None", 1, 0},
      {"\\\\longhostname\\longshare\\a.b", "8.3", 1, 0},
      {"C:\\x", "8", 0, EINVAL},
      {"\\\\h\\s", "8.3", 0, EINVAL},
  };
  for (auto& c : cases) {
    errno = 0;
    EXPECT_EQ(Path_ConformsToFileLimit(c.path, c.limit), c.fits) << c.path << " " << str(c.limit);
    // A plain misfit promises nothing about errno, so it is checked only for the error cases.
    if (c.err) {
      EXPECT_EQ(errno, c.err) << c.path;
    }
  }
}

// A refused mode returns 0 and leaves the old one in force. An accepted one changes the results of
// later calls, drive letter included: in upper mode "c:\a\..\b" becomes "C:\B".
TEST_F(PathText, CaseMode) {
  EXPECT_EQ(Path_GetCaseMode(), PATH_CASE_KEEP);
  EXPECT_EQ(Path_SetCaseMode(4), 0);
  EXPECT_EQ(Path_SetCaseMode(0), 0);
  EXPECT_EQ(Path_GetCaseMode(), PATH_CASE_KEEP);
  EXPECT_EQ(Path_SetCaseMode(PATH_CASE_LOWER), 1);
  EXPECT_EQ(str(Path_Normalize("C:/Dir/File")), "c:\\dir\\file");
  EXPECT_EQ(str(Path_ApplyCaseMode("AbC")), "abc");
  EXPECT_EQ(Path_SetCaseMode(PATH_CASE_UPPER), 1);
  EXPECT_EQ(str(Path_MakeAbsolute("c:\\a\\..\\b")), "C:\\B");
}

TEST_F(PathText, OverLongTextsAreRefusedNeverCut) {
  // "C:\" takes 3 characters, so this text has exactly PATH_MAX_CHARS, the longest accepted, and
  // too_long is one over.
  std::string longest = "C:\\" + std::string(PATH_MAX_CHARS - 3, 'a');
  std::string too_long = longest + "b";
  EXPECT_EQ(str(Path_Normalize(longest.c_str())), longest);
  errno = 0;
  // Failure looks different by function: normalizing and joining give an empty string, while
  // Path_MakeAbsolute and Path_MakeUnique give null.
  EXPECT_STREQ(Path_Normalize(too_long.c_str()), "");
  EXPECT_EQ(errno, E2BIG);
  errno = 0;
  EXPECT_EQ(Path_MakeAbsolute(too_long.c_str()), nullptr);
  EXPECT_EQ(errno, E2BIG);
  // Two halves that fit alone but not joined.
  std::string half(300, 'x');
  errno = 0;
  // Joined, this is 3 + 300 + 1 + 300 = 604 characters, which must stay above PATH_MAX_CHARS for
  // the test to mean anything.
  EXPECT_STREQ(Path_AddName(("C:\\" + half).c_str(), half.c_str()), "");
  EXPECT_EQ(errno, E2BIG);
  errno = 0;
  EXPECT_EQ(Path_MakeUnique((too_long + "*").c_str()), nullptr);
  EXPECT_EQ(errno, E2BIG);
}

class PathFiles : public Sandbox {};

TEST_F(PathFiles, MakeAbsolute) {
  // Paths without a drive resolve against the current drive, so T: has to be current before the
  // table runs.
  ASSERT_EQ(w32_set_current_dir("T:\\"), 1);
  fs::create_directories(host("cwd/sub"));
  struct { const char* in; std::string out; } cases[] = {
      {"C:\\a\\.\\b\\..\\c", "C:\\a\\c"},
      {"C:\\a\\b\\..\\..\\..\\x", "C:\\x"},
      {"C:/x/./y/.", "C:\\x\\y"},
      {"/tmp", "T:\\tmp"},
      {"\\tmp", "T:\\tmp"},
      {"T:cwd\\sub", "T:\\cwd\\sub"},
      {"rel\\x", "T:\\rel\\x"},
      {"\\\\h\\s\\a\\..\\b", "\\\\h\\s\\b"},
  };
  // Going up stops at the root: "C:\a\b\..\..\..\x" has one ".." too many and still gives "C:\x".
  for (auto& c : cases) EXPECT_EQ(str(Path_MakeAbsolute(c.in)), c.out) << c.in;
  // Back on drive C:, whose root is the host's: host paths keep naming the
  // same files.
  ASSERT_EQ(w32_set_current_dir(on_c(root_).c_str()), 1);
  EXPECT_EQ(str(Path_MakeAbsolute("/tmp")), "C:\\tmp");
  EXPECT_EQ(str(Path_MakeAbsolute("rel")), on_c(root_) + "\\rel");
  EXPECT_EQ(str(Path_GetCurrent()), on_c(root_));
  errno = 0;
  EXPECT_EQ(Path_MakeAbsolute("Q:x"), nullptr);
}

TEST_F(PathFiles, HostNamesGoThroughTheDriveMap) {
  // "\x" names no drive and reaches the sandbox only because T: is current.
  ASSERT_EQ(w32_set_current_dir("T:\\"), 1);
  // An empty expectation: no host name.
  struct { const char* in; std::string out; } cases[] = {
      {"T:\\a\\b.txt", root_ + "/a/b.txt"},
      {"T:/a/b", root_ + "/a/b"},
      {"\\x", root_ + "/x"},
      {"nul", "/dev/null"},
      {"Q:\\x", ""},
      {"", ""},
  };
  for (auto& c : cases) {
    // A null result is folded into the empty string so that one table can hold both outcomes.
    const char* got = Path_GetHostName(c.in);
    EXPECT_EQ(got ? std::string(got) : "", c.out) << c.in;
  }
  EXPECT_EQ(Path_GetHostName(nullptr), nullptr);
}

TEST_F(PathFiles, TypesAttributesAndTimes) {
  write_file("f.txt", "hello");
  fs::create_directories(host("d"));
  // The type is 1 for a file, 2 for a directory and 0 when nothing is found.
  EXPECT_EQ(Path_GetType("T:\\f.txt"), 1);
  EXPECT_EQ(Path_GetType("T:/d/"), 2);
  errno = 0;
  EXPECT_EQ(Path_GetType("T:\\missing"), 0);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(Path_GetType(""), 0);
  EXPECT_TRUE(Path_IsFile("T:\\f.txt"));
  EXPECT_TRUE(Path_IsDir("T:\\d"));
  EXPECT_FALSE(Path_IsLink("T:\\f.txt"));
  // Leading blanks are skipped before the lookup.
  EXPECT_TRUE(Path_IsThere("   T:\\f.txt"));
  EXPECT_FALSE(Path_IsThere("T:\\missing"));
  EXPECT_TRUE(Path_IsReadable("T:/f.txt"));
  EXPECT_TRUE(Path_IsWritable("T:/f.txt"));

  // A dangling link exists although its status cannot be read through it.
  ASSERT_EQ(symlink("/nonexistent/zep", host("dangling").c_str()), 0);
  EXPECT_TRUE(Path_IsThere("T:\\dangling"));

  EXPECT_FALSE(Path_IsHidden("T:\\f.txt"));
  ASSERT_EQ(Path_MakeHidden("T:\\f.txt"), 1);
  EXPECT_TRUE(Path_IsHidden("T:\\f.txt"));
  ASSERT_EQ(Path_MakeUnhidden("T:\\f.txt"), 1);
  EXPECT_FALSE(Path_IsHidden("T:\\f.txt"));

  // Access time comes first, then modification time; the two values differ so that a swap would
  // show.
  ASSERT_EQ(Path_SetTime("T:\\f.txt", 1000000000, 1100000000), 1);
  EXPECT_EQ(Path_GetTimeAccess("T:\\f.txt"), 1000000000);
  EXPECT_EQ(Path_GetTimeModify("T:\\f.txt"), 1100000000);
  ASSERT_EQ(Path_SetTimeModify("T:\\f.txt", 1200000000), 1);
  // Setting the modification time alone must carry the old access time over.
  EXPECT_EQ(Path_GetTimeAccess("T:\\f.txt"), 1000000000);
  EXPECT_EQ(Path_GetTimeModify("T:\\f.txt"), 1200000000);
  EXPECT_EQ(Path_GetTimeModify("T:\\missing"), -1);

  EXPECT_EQ(str(Path_GetOwner("T:\\f.txt")), nrv_getpwuid(nrv_getuid())->pw_name);
  EXPECT_STREQ(Path_GetOwner("T:\\missing"), "");
  EXPECT_EQ(Path_GetAlternate("T:\\f.txt"), nullptr);
  EXPECT_EQ(str(Path_GetTemp()), "T:\\temp\\");
}

TEST_F(PathFiles, CreateKeepsTheUmask) {
  // A fixed umask makes the expected mode independent of the caller's: 0777 without 022 is 0755.
  // It is checked on "m", a parent created along the way.
  umask(022);
  ASSERT_EQ(Path_Create("T:/m/n/o/", 0777), 1);
  struct stat st;
  ASSERT_EQ(stat(host("m/n/o").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  ASSERT_EQ(stat(host("m").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  EXPECT_EQ(Path_Create("T:\\m\\n", 0777), 1);  // all there already

  write_file("file", "x");
  errno = 0;
  // A plain file in the middle of the path cannot become a directory, hence ENOTDIR.
  EXPECT_EQ(Path_Create("T:\\file\\sub", 0777), 0);
  EXPECT_EQ(errno, ENOTDIR);
}

TEST_F(PathFiles, DeleteRemovesLinksNotTheirTargets) {
  ASSERT_EQ(Path_Create("T:\\tree\\a\\b", 0777), 1);
  write_file("tree/a/b/f.txt", "x");
  write_file("tree/a/ro.txt", "x");
  // A read-only file must not stop the removal of the tree.
  chmod(host("tree/a/ro.txt").c_str(), 0444);
  write_file("outside/keep.txt", "precious");
  fs::create_directories(host("outside/dir"));
  ASSERT_EQ(symlink(host("outside").c_str(), host("tree/a/dirlink").c_str()), 0);
  ASSERT_EQ(symlink(host("outside/keep.txt").c_str(), host("tree/filelink").c_str()), 0);

  // A link named directly goes alone.
  ASSERT_EQ(Path_Delete("T:\\tree\\filelink", 0), 1);
  // symlink_status looks at the link itself; following it would report on the target instead.
  EXPECT_FALSE(fs::exists(fs::symlink_status(host("tree/filelink"))));
  EXPECT_EQ(read_file("outside/keep.txt"), "precious");

  // Leaving the tree first when the current directory is inside it.
  ASSERT_EQ(w32_set_current_dir("T:\\tree\\a\\b"), 1);
  ASSERT_EQ(Path_Destroy("T:\\tree"), 1);
  EXPECT_FALSE(fs::exists(fs::symlink_status(host("tree"))));
  EXPECT_EQ(read_file("outside/keep.txt"), "precious");
  EXPECT_TRUE(fs::is_directory(host("outside/dir")));
  // The current directory was two levels inside the tree, and ends up in the directory that held
  // it.
  EXPECT_EQ(str(Path_GetCurrent()), "T:\\");

  errno = 0;
  EXPECT_EQ(Path_Delete("T:\\tree", 0), 0);
  EXPECT_EQ(errno, ENOENT);
  errno = 0;
  EXPECT_EQ(Path_Delete("", 1), 0);
  EXPECT_EQ(errno, ENOENT);
}

TEST_F(PathFiles, UniqueNames) {
  write_file("XAA", "");
  EXPECT_EQ(str(Path_MakeUnique("T:\\X**")), "T:\\XBA");  // counter 0, then one step
  // The counter goes on from where the last call left it: 2 is "CA".
  EXPECT_EQ(str(Path_MakeUnique("T:\\X**")), "T:\\XCA");

  // One star stands for one letter, so these 26 files use up the choices and the search must end
  // with EEXIST.
  for (char c = 'A'; c <= 'Z'; c++) write_file(std::string("Y") + c, "");
  errno = 0;
  EXPECT_EQ(Path_MakeUnique("T:\\Y*"), nullptr);
  EXPECT_EQ(errno, EEXIST);

  write_file("plain", "");
  // Without a star there is nothing to vary: a name in use gives null and a free one comes back
  // unchanged.
  EXPECT_EQ(Path_MakeUnique("T:\\plain"), nullptr);
  EXPECT_EQ(str(Path_MakeUnique("T:\\fresh")), "T:\\fresh");

  // A missing parent is created and the name used as it is.
  const char* made = Path_MakeUnique("T:\\new\\dir\\Z*");
  ASSERT_NE(made, nullptr);
  // Only the 12 leading characters are compared, since the last letter depends on where the
  // counter stands.
  EXPECT_EQ(std::string(made).substr(0, 12), "T:\\new\\dir\\Z");
  EXPECT_TRUE(fs::is_directory(host("new/dir")));

  // Over five stars: the last four carry the process number.
  unsigned pid = (unsigned)nrv_getpid();
  std::string pid_letters;
  // The low 16 bits of the process number give four letters from A to P, highest four bits first:
  // 0x1234 becomes "BCDE".
  for (int k = 0; k < 4; k++) pid_letters += (char)('A' + ((pid >> (12 - 4 * k)) & 15));
  std::string t = str(Path_GetTempUnique());
  ASSERT_EQ(t.size(), std::string("T:\\temp\\T_AA").size() + 4 + 4);
  EXPECT_EQ(t.substr(0, 10), "T:\\temp\\T_");
  // Position 12 skips the 10 characters of "T:\temp\T_" and two counter letters.
  EXPECT_EQ(t.substr(12), pid_letters + ".TMP");
  std::string l = str(Path_GetTempUniqueLongPrefix("ab-ignored"));
  // The prefix is cut to two characters, and a shorter one is filled up with an underscore, as
  // "q_" below shows. Four characters then stand before the process letters, so these start at 14.
  EXPECT_EQ(l.substr(0, 10), "T:\\temp\\ab");
  EXPECT_EQ(l.substr(14), pid_letters + ".TMP");
  EXPECT_EQ(str(Path_GetTempUniquePrefix("q")).substr(0, 10), "T:\\temp\\q_");
}

TEST_F(PathFiles, SavedDirectoriesComeBack) {
  fs::create_directories(host("a"));
  fs::create_directories(host("b"));
  fs::create_directories(host("c1"));
  fs::create_directories(host("c2"));
  // Each drive has its own current directory; "?" marks a drive for which none could be read.
  auto current = [](char letter) {
    std::string w;
    return w32_drive_current_dir(letter, w) ? w : std::string("?");
  };
  // C: is set before T: so that T: is the current drive when the state is saved.
  ASSERT_EQ(w32_set_current_dir((on_c(root_) + "\\c1").c_str()), 1);
  ASSERT_EQ(w32_set_current_dir("T:\\a"), 1);

  ASSERT_EQ(Path_PushCurrent(), 1);
  int saved = Path_SaveCurrent();
  ASSERT_GT(saved, 0);

  // Moves both drives away and ends on C:, so a restore has to bring back two directories and the
  // current drive. The lambda returns nothing, as ASSERT_EQ requires.
  auto wander = [&] {
    ASSERT_EQ(w32_set_current_dir("T:\\b"), 1);
    ASSERT_EQ(w32_set_current_dir((on_c(root_) + "\\c2").c_str()), 1);
  };
  auto check = [&] {
    EXPECT_EQ(current('T'), "T:\\a");
    EXPECT_EQ(current('C'), on_c(root_) + "\\c1");
    EXPECT_EQ(w32_current_drive(), 'T');
    char cwd[4096];
    // The host's working directory must follow as well, not just the library's record of it.
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    EXPECT_EQ(std::string(cwd), host("a"));
  };

  wander();
  ASSERT_EQ(Path_PopCurrent(), 1);
  check();
  EXPECT_EQ(Path_PopCurrent(), 0);  // the stack is empty again

  wander();
  ASSERT_EQ(Path_RestoreCurrent(saved), 1);
  check();
  // Restoring does not use up a saved set; it stays valid until freed, after which both calls
  // refuse its number.
  EXPECT_EQ(Path_Free(saved), 1);
  EXPECT_EQ(Path_RestoreCurrent(saved), 0);
  EXPECT_EQ(Path_Free(saved), 0);

  // Path_Pop drops a set without going back to it.
  ASSERT_EQ(Path_PushCurrent(), 1);
  wander();
  ASSERT_EQ(Path_Pop(), 1);
  // T: still stands where wander left it, which shows that nothing was restored.
  EXPECT_EQ(current('T'), "T:\\b");
  EXPECT_EQ(Path_Pop(), 0);
}
