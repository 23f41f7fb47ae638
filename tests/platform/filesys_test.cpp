/*
 * Checks the FileSys calls in three groups: text scanning and copying, a small table of named
 * pointers, and file operations. The text and slot tests work on memory alone, mostly by running
 * tables of inputs. The file tests use a Sandbox, where a path such as T:\d names what host("d")
 * names on disk, so a result can be compared with the real file. Compare mode, case mode, the
 * slots and the loaded library are process-wide and are not reset here, so tests that expect
 * initial values need a process in which nothing has changed them.
 */
#include "platform/FileSys.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/LoadDll.h"
#include "tests/support/capture.h"
#include "tests/support/sandbox.h"

namespace fs = std::filesystem;

namespace {

// Building a std::string from nullptr is undefined, so a null result becomes visible text that can
// be compared and printed like the others.
std::string str(const char* s) { return s ? s : "(null)"; }

// The build's bin directory, which holds zepnt.dll (beside tests/support).
std::string bin_dir() { return std::string(ZEP_TEST_PROG_DIR) + "/../../bin"; }

// A link is not followed, and the mask drops the file type but keeps the permission and special
// bits. A missing path gives 0, which matches none of the modes expected below.
mode_t mode_of(const std::string& host) {
  struct stat st;
  return lstat(host.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

}  // namespace

// ---------------------------------------------------------------------------
// Scanning with a position

TEST(FileSysText, PositionScanners) {
  using Scan = std::function<const char*(const char*, int*)>;
  struct Case {
    const char* what;
    Scan scan;
    const char* text;
    int pos;
    const char* result;  // nullptr: fails
    // Equals pos on failure: a scanner that finds nothing must not move the caller's position.
    int pos_after;
    int err;  // when it fails
  };
  // The inner lambda keeps only the pointer, which stays valid because each set passed in is a
  // string literal.
  auto up_to = [](const char* set) {
    return [set](const char* t, int* p) { return FileSys_GetUpTo(t, p, set); };
  };
  auto span = [](const char* set) {
    return [set](const char* t, int* p) { return FileSys_GetSpan(t, p, set); };
  };
  // Scanning "key = value" for "=" from 0 copies "key " and stops at 4, on the delimiter itself,
  // so a second call from 4 yields an empty string. FileSys_GetWord needs white space after the
  // word and fails on "alpha" alone. FileSys_NextWord skips leading white space and accepts the
  // end of the text: in "  one two" it moves from 0 to 5, then from 5 to 9.
  Case cases[] = {
      {"key = value up to =", up_to("="), "key = value", 0, "key ", 4, 0},
      {"on the delimiter", up_to("="), "key = value", 4, "", 4, 0},
      {"any of the set", up_to(";,"), "a,b;c", 0, "a", 1, 0},
      {"no delimiter", up_to("="), "key value", 0, nullptr, 0, ENOENT},
      {"word", FileSys_GetWord, "alpha beta", 0, "alpha", 5, 0},
      {"word before a tab", FileSys_GetWord, "alpha\tbeta", 0, "alpha", 5, 0},
      {"word at the end has no white after it", FileSys_GetWord, "alpha", 0, nullptr, 0, ENOENT},
      {"span", span(" "), "   x", 0, "   ", 3, 0},
      {"empty span", span(" "), "x", 0, "", 0, 0},
      {"span of white", FileSys_GetSpanWhite, " \t\nx", 0, " \t\n", 3, 0},
      {"rest", FileSys_GetRest, "abc def", 4, "def", 7, 0},
      {"rest at the end", FileSys_GetRest, "abc", 3, "", 3, 0},
      {"next word", FileSys_NextWord, "  one two", 0, "one", 5, 0},
      {"next word at the end", FileSys_NextWord, "  one two", 5, "two", 9, 0},
      {"next word before white", FileSys_NextWord, "one\n", 0, "one", 3, 0},
      {"nothing left", FileSys_NextWord, "one  ", 3, nullptr, 3, ENOENT},
      {"position past the end", FileSys_GetRest, "abc", 4, nullptr, 4, EINVAL},
      {"negative position", FileSys_GetWord, "a b", -1, nullptr, -1, EINVAL},
  };
  for (const Case& c : cases) {
    int pos = c.pos;
    // Cleared for each row, so that an error left by an earlier row cannot satisfy the check
    // below.
    errno = 0;
    const char* r = c.scan(c.text, &pos);
    EXPECT_EQ(str(r), str(c.result)) << c.what;
    EXPECT_EQ(pos, c.pos_after) << c.what;
    // errno has a meaning only after a failure, so rows that succeed do not compare it.
    if (!c.result) {
      EXPECT_EQ(errno, c.err) << c.what;
    }
  }
}

TEST(FileSysText, FindAndSkip) {
  struct Case {
    const char* what;
    std::function<int(const char*, int*)> call;
    const char* text;
    int pos;
    // 1 or 0, not an offset; the place found is reported through the position alone.
    int result;
    int pos_after;
  };
  auto find = [](const char* set) {
    return [set](const char* t, int* p) { return FileSys_FindFirstOf(t, p, set); };
  };
  auto skip = [](const char* set) {
    return [set](const char* t, int* p) { return FileSys_SkipSet(t, p, set); };
  };
  // The search includes the current character: in "a=b" it succeeds at 1 without moving, while
  // from 2 it misses and stays at 2. Skipping "ab" in "abbac" passes four characters and stops at
  // 4. Having nothing to skip still counts as success, but starting at 5 in a text of one
  // character does not.
  Case cases[] = {
      {"first of the set", find("=:"), "ab:c=d", 0, 1, 2},
      {"at the position itself", find("="), "a=b", 1, 1, 1},
      {"none after the position", find("="), "a=b", 2, 0, 2},
      {"white", FileSys_FindWhite, "ab\tc", 0, 1, 2},
      {"skip", skip("ab"), "abbac", 0, 1, 4},
      {"skip nothing", skip("x"), "abc", 1, 1, 1},
      {"skip white", FileSys_SkipWhite, " \t\n x", 0, 1, 4},
      {"skip outside the text", FileSys_SkipWhite, "x", 5, 0, 5},
  };
  for (const Case& c : cases) {
    int pos = c.pos;
    EXPECT_EQ(c.call(c.text, &pos), c.result) << c.what;
    EXPECT_EQ(pos, c.pos_after) << c.what;
  }
  // The table does not look at errno, so the error of a miss is checked here.
  int pos = 0;
  errno = 0;
  EXPECT_EQ(FileSys_FindFirstOf("abc", &pos, "="), 0);
  EXPECT_EQ(errno, ENOENT);
}

// ---------------------------------------------------------------------------
// Trimming

TEST(FileSysText, WholeTextCopies) {
  struct Case {
    const char* what;
    std::function<const char*(const char*)> call;
    const char* text;
    const char* result;
  };
  // FileSys_CutAfterLast keeps the text up to and including the last character from the set, hence
  // an empty string when there is none. FileSys_IfContains gives back the whole text or an empty
  // string, never a position.
  Case cases[] = {
      {"trim left", FileSys_TrimLeft, " \t a b  ", "a b  "},
      {"trim right", FileSys_TrimRight, "  a b \n\t", "  a b"},
      {"trim left set", [](const char* t) { return FileSys_TrimLeftSet(t, "x"); }, "xxaxx",
       "axx"},
      {"trim right set", [](const char* t) { return FileSys_TrimRightSet(t, "x"); }, "xxaxx",
       "xxa"},
      {"trim all", FileSys_TrimLeft, "   ", ""},
      {"cut after last", [](const char* t) { return FileSys_CutAfterLast(t, "\\"); },
       "C:\\a\\b.txt", "C:\\a\\"},
      {"cut without the set", [](const char* t) { return FileSys_CutAfterLast(t, "\\"); },
       "b.txt", ""},
      {"cut after last white", FileSys_CutAfterLastWhite, "a b\tc", "a b\t"},
      {"contains", [](const char* t) { return FileSys_IfContains(t, "=:"); }, "a:b", "a:b"},
      {"does not contain", [](const char* t) { return FileSys_IfContains(t, "=:"); }, "ab", ""},
      {"contains white", FileSys_IfContainsWhite, "a b", "a b"},
      {"no white", FileSys_IfContainsWhite, "ab", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(str(c.call(c.text)), c.result) << c.what;
}

TEST(FileSysText, ResultsStayUntilTheirOwnFunctionIsCalledAgain) {
  // Three different functions are called before any result is read; if they shared one buffer, a
  // and b would already be overwritten.
  const char* a = FileSys_TrimLeft("  first");
  const char* b = FileSys_TrimLeftSet("xxsecond", "x");
  int pos = 0;
  const char* c = FileSys_GetRest("third", &pos);
  EXPECT_STREQ(a, "first");
  EXPECT_STREQ(b, "second");
  EXPECT_STREQ(c, "third");
  FileSys_TrimLeft("  again");
  // The pointer a was not reassigned; it reads the new text because FileSys_TrimLeft writes to the
  // same buffer on every call.
  EXPECT_STREQ(a, "again");
}

TEST(FileSysText, LongTextsAreRefusedNeverCut) {
  // The limit counts characters without the terminator, so this length must pass and one more must
  // fail.
  const std::string fits(FILESYS_TEXT_MAX, 'a');
  const std::string too_long(FILESYS_TEXT_MAX + 1, 'a');
  // The input's length is what counts for the whole-text calls, not the result's:
  // FileSys_IfContainsWhite would return an empty string for a run of 'a', yet must still refuse
  // the longer one.
  std::function<const char*(const char*)> calls[] = {
      FileSys_TrimLeft,
      FileSys_TrimRight,
      [](const char* t) { return FileSys_TrimLeftSet(t, "x"); },
      [](const char* t) { return FileSys_TrimRightSet(t, "x"); },
      [](const char* t) { return FileSys_CutAfterLast(t, "a"); },
      FileSys_CutAfterLastWhite,
      [](const char* t) { return FileSys_IfContains(t, "a"); },
      FileSys_IfContainsWhite,
      [](const char* t) { int p = 0; return FileSys_GetRest(t, &p); },
      [](const char* t) { int p = 0; return FileSys_NextWord(t, &p); },
  };
  for (auto& call : calls) {
    errno = 0;
    EXPECT_EQ(call(too_long.c_str()), nullptr);
    EXPECT_EQ(errno, E2BIG);
    const char* r = call(fits.c_str());
    ASSERT_NE(r, nullptr);
    // An upper bound rather than an exact length, because the calls that look for white space find
    // none and return an empty string.
    EXPECT_LE(strlen(r), (size_t)FILESYS_TEXT_MAX);
  }

  // A delimiter must follow within the buffer; a longer run is not found.
  std::string line = fits + "=" + fits;
  // The delimiter sits at index FILESYS_TEXT_MAX, so the part before it just fills the buffer.
  int pos = 0;
  ASSERT_NE(FileSys_GetUpTo(line.c_str(), &pos, "="), nullptr);
  EXPECT_EQ(pos, FILESYS_TEXT_MAX);
  // One character more before the delimiter, and the call fails as if there were none: ENOENT, not
  // the E2BIG of the whole-text calls.
  line = too_long + "=";
  pos = 0;
  errno = 0;
  EXPECT_EQ(FileSys_GetUpTo(line.c_str(), &pos, "="), nullptr);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(pos, 0);
  errno = 0;
  // The run of 'a' is one longer than the buffer holds. It is refused as a whole, and the position
  // does not advance over a part of it.
  EXPECT_EQ(FileSys_GetSpan(line.c_str(), &pos, "a"), nullptr);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(pos, 0);
  // Only what is copied counts: a short word of a long text is fine.
  line = "key=" + too_long;
  pos = 0;
  EXPECT_STREQ(FileSys_GetUpTo(line.c_str(), &pos, "="), "key");
}

// ---------------------------------------------------------------------------
// Small helpers, fields and bounded copies

TEST(FileSysText, SmallHelpers) {
  EXPECT_EQ(FileSys_LastChar("abc"), 'c');
  // An empty text has no last character and gives 0, which a caller cannot mistake for a real one.
  EXPECT_EQ(FileSys_LastChar(""), 0);
  // Counts the leading characters that are not in the set, as strcspn does; without a match the
  // result is the whole length.
  EXPECT_EQ(FileSys_Span("abc=d", "=:"), 3);
  EXPECT_EQ(FileSys_Span("abc", "="), 3);
  EXPECT_EQ(FileSys_Span("=abc", "="), 0);
  struct { const char* in; const char* out; } trims[] = {
      {"  a b \t\n", "a b"}, {"ab", "ab"}, {" \t ", ""}, {"", ""}};
  for (auto& t : trims) {
    char buf[32];
    // FileSys_Trim edits its argument in place, so the literal has to be copied into writable
    // memory first.
    strcpy(buf, t.in);
    EXPECT_EQ(FileSys_Trim(buf), buf);
    EXPECT_STREQ(buf, t.out) << t.in;
  }
}

TEST(FileSysText, Fields) {
  struct Case {
    const char* text;
    const char* seps;
    // Field numbers start at 1 and both ends are included.
    int first, last;
    // Room in the buffer including the terminator.
    size_t size;
    const char* result;  // nullptr: 0
  };
  // "a:b::c" splits into "a", "b", an empty field and "c", so field 3 exists while field 5 does
  // not. A range keeps the separators inside it: 2 to 4 gives "b::c". The full range is six
  // characters long and therefore fails with size 6 but fits with 7. A range that starts at 0,
  // runs backwards or ends past the last field fails as a whole.
  Case cases[] = {
      {"a:b::c", ":", 1, 1, 16, "a"},
      {"a:b::c", ":", 3, 3, 16, ""},  // an empty field counts
      {"a:b::c", ":", 4, 4, 16, "c"},
      {"a:b::c", ":", 5, 5, 16, nullptr},
      {"a:b::c", ":", 0, 0, 16, nullptr},
      {"a:b;c", ":;", 3, 3, 16, "c"},
      {"a:", ":", 2, 2, 16, ""},
      {"abc:d", ":", 1, 1, 4, "abc"},  // just fits with its terminator
      {"abc:d", ":", 1, 1, 3, nullptr},
      {"a:b::c", ":", 2, 4, 16, "b::c"},
      {"a:b;c:d", ":;", 1, 3, 16, "a:b;c"},
      {"a:b::c", ":", 3, 2, 16, nullptr},
      {"a:b::c", ":", 0, 2, 16, nullptr},
      {"a:b::c", ":", 2, 5, 16, nullptr},
      {"a:b::c", ":", 1, 4, 6, nullptr},
      {"a:b::c", ":", 1, 4, 7, "a:b::c"},
  };
  for (const Case& c : cases) {
    // No row may state a size above these 16 bytes, since the size tells the function how much it
    // may write.
    char buf[16] = "unchanged";
    // Equal, non-zero ends test the single-field call and all other rows the range call. A row of
    // 0 to 0 thus goes to FileSys_GetFields, which is why field 0 of FileSys_GetField is checked
    // after the loop.
    int r = c.first == c.last && c.first != 0
                ? FileSys_GetField(c.text, c.seps, c.first, buf, c.size)
                : FileSys_GetFields(c.text, c.seps, c.first, c.last, buf, c.size);
    std::string what = std::string(c.text) + " " + std::to_string(c.first) + ".." +
                       std::to_string(c.last);
    EXPECT_EQ(r, c.result ? 1 : 0) << what;
    if (c.result) {
      EXPECT_STREQ(buf, c.result) << what;
    }
  }
  char buf[4];
  EXPECT_EQ(FileSys_GetField("a:b", ":", 0, buf, sizeof buf), 0);
}

TEST(FileSysText, BoundedCopies) {
  struct Case {
    const char* before;
    const char* text;
    // Size of the whole buffer, terminator included, also when appending; it is not the room that
    // is left.
    size_t size;
    bool cat;
    const char* after;
  };
  // Overlong text is cut to fit: size 4 takes "abc" from "abcdefghij", and size 1 leaves room for
  // the terminator only. When appending with size 5, "ab" takes two more characters, whereas
  // "abcd" is already full and takes none.
  Case cases[] = {
      {"", "abc", 8, false, "abc"},
      {"", "abcdefghij", 4, false, "abc"},
      {"old", nullptr, 8, false, "old"},  // NULL leaves the buffer alone
      {"old", "new", 1, false, ""},
      {"ab", "cd", 8, true, "abcd"},
      {"ab", "cdefgh", 5, true, "abcd"},
      {"abcd", "e", 5, true, "abcd"},
      {"ab", nullptr, 8, true, "ab"},
  };
  for (const Case& c : cases) {
    char buf[16];
    // With no stray zero bytes behind the text, a copy that forgot its terminator would show up as
    // trailing '#' characters.
    memset(buf, '#', sizeof buf);
    strcpy(buf, c.before);
    char* r = c.cat ? FileSys_CatN(buf, c.text, c.size) : FileSys_CopyN(buf, c.text, c.size);
    EXPECT_EQ(r, buf);
    EXPECT_STREQ(buf, c.after) << c.before << " + " << str(c.text) << " in " << c.size;
    // The text must stay below the size or, where it was longer to begin with, must not have
    // grown.
    EXPECT_LT(strlen(buf), std::max<size_t>(c.size, strlen(c.before) + 1));
  }
  // A buffer without a terminator inside its size is left as it is.
  char full[4] = {'a', 'b', 'c', 'd'};
  FileSys_CatN(full, "x", sizeof full);
  // Compared as bytes, because the array has no terminator and a string comparison would read past
  // its end.
  EXPECT_EQ(memcmp(full, "abcd", 4), 0);
}

// ---------------------------------------------------------------------------
// Compare and case modes

TEST(FileSysText, NameEqualAndTheCompareMode) {
  // Holds only while nothing in the process has set the mode; this test itself leaves it at 2.
  EXPECT_EQ(FileSys_GetCompareMode(), FILESYS_COMPARE_EXACT);
  // Mode 1 ignores case and mode 2 is exact. Mode 0 defers to the process-wide mode, still exact
  // at this point. With any other mode tried here, even identical names are unequal.
  struct { const char* a; const char* b; int mode; int equal; } cases[] = {
      {"ABC", "abc", 1, 1}, {"ABC", "abd", 1, 0}, {"ABC", "abc", 2, 0},
      {"abc", "abc", 2, 1}, {"ABC", "abc", 0, 0}, {"abc", "abc", 3, 0},
      {"abc", "abc", -1, 0},
  };
  for (auto& c : cases)
    EXPECT_EQ(FileSys_NameEqual(c.a, c.b, c.mode), c.equal) << c.a << " " << c.b << " " << c.mode;
  EXPECT_EQ(FileSys_NameEqualDefault("ABC", "abc"), 0);

  // The return value is 0 whether the mode is accepted or ignored, so only reading the mode back
  // shows what happened.
  EXPECT_EQ(FileSys_SetCompareMode(1), 0);
  EXPECT_EQ(FileSys_GetCompareMode(), 1);
  // The same call with mode 0 gave 0 in the table above; it follows the mode that was just set.
  EXPECT_EQ(FileSys_NameEqual("ABC", "abc", 0), 1);
  EXPECT_EQ(FileSys_NameEqualDefault("ABC", "abc"), 1);
  EXPECT_EQ(FileSys_SetCompareMode(3), 0);  // ignored
  EXPECT_EQ(FileSys_SetCompareMode(0), 0);
  EXPECT_EQ(FileSys_GetCompareMode(), 1);
  EXPECT_EQ(FileSys_SetCompareMode(2), 0);
  EXPECT_EQ(FileSys_GetCompareMode(), 2);
}

TEST(FileSysText, CaseConversions) {
  EXPECT_EQ(FileSys_GetCaseMode(), FILESYS_CASE_KEEP);
  // A null text is reported as failure instead of being dereferenced.
  EXPECT_EQ(FileSys_ToUpper(nullptr), 0);
  EXPECT_EQ(FileSys_ToLower(nullptr), 0);
  struct Case {
    const char* what;
    std::function<int(char*)> call;
    int result;
    const char* after;
  };
  // The two calls differ on unknown numbers: FileSys_ApplyCaseMode treats 9 as "keep" and
  // succeeds, while FileSys_ApplyCaseBy returns 0 for 4 and -1. In both cases the text stays as it
  // was.
  Case cases[] = {
      {"upper", FileSys_ToUpper, 1, "MIXED CASE 1"},
      {"lower", FileSys_ToLower, 1, "mixed case 1"},
      {"apply keeps", FileSys_ApplyCase, 1, "MiXed Case 1"},
      {"mode lower", [](char* t) { return FileSys_ApplyCaseMode(t, 2); }, 1, "mixed case 1"},
      {"mode upper", [](char* t) { return FileSys_ApplyCaseMode(t, 3); }, 1, "MIXED CASE 1"},
      {"mode other", [](char* t) { return FileSys_ApplyCaseMode(t, 9); }, 1, "MiXed Case 1"},
      {"by 0: the case mode", [](char* t) { return FileSys_ApplyCaseBy(t, 0); }, 1,
       "MiXed Case 1"},
      {"by 1", [](char* t) { return FileSys_ApplyCaseBy(t, 1); }, 1, "MiXed Case 1"},
      {"by 2", [](char* t) { return FileSys_ApplyCaseBy(t, 2); }, 1, "mixed case 1"},
      {"by 3", [](char* t) { return FileSys_ApplyCaseBy(t, 3); }, 1, "MIXED CASE 1"},
      {"by 4", [](char* t) { return FileSys_ApplyCaseBy(t, 4); }, 0, "MiXed Case 1"},
      {"by -1", [](char* t) { return FileSys_ApplyCaseBy(t, -1); }, 0, "MiXed Case 1"},
  };
  for (const Case& c : cases) {
    // A new array for each row, since the conversions overwrite the text they are given.
    char buf[] = "MiXed Case 1";
    EXPECT_EQ(c.call(buf), c.result) << c.what;
    EXPECT_STREQ(buf, c.after) << c.what;
  }

  // Unlike the compare mode setter, this one tells the outcome: 0 for a refused mode, which leaves
  // the old one in force, and 1 for an accepted one.
  EXPECT_EQ(FileSys_SetCaseMode(4), 0);
  EXPECT_EQ(FileSys_SetCaseMode(0), 0);
  EXPECT_EQ(FileSys_GetCaseMode(), 1);
  EXPECT_EQ(FileSys_SetCaseMode(3), 1);
  EXPECT_EQ(FileSys_GetCaseMode(), 3);
  char buf[] = "Text";
  EXPECT_EQ(FileSys_ApplyCase(buf), 1);
  EXPECT_STREQ(buf, "TEXT");
  EXPECT_EQ(FileSys_SetCaseMode(2), 1);
  // Selector 0 reads the stored mode, now 2, and so turns "TEXT" into lower case.
  EXPECT_EQ(FileSys_ApplyCaseBy(buf, 0), 1);
  EXPECT_STREQ(buf, "text");
}

// ---------------------------------------------------------------------------
// Named pointers

TEST(FileSysSlots, TenSlotsAndTheLastOneReused) {
  // Only the addresses of these values are stored and compared, so they need no contents.
  int values[11];
  std::string names[11];
  for (int i = 0; i < 11; i++) {
    names[i] = "host" + std::to_string(i);
    FileSys_Slot* s = FileSys_Register(names[i].c_str(), &values[i]);
    ASSERT_NE(s, nullptr);
    EXPECT_STREQ(s->name, names[i].c_str());
  }
  // Stops at host8, because the tenth slot is the one that gets overwritten.
  for (int i = 0; i < 9; i++) {
    FileSys_Slot* s = FileSys_Lookup(names[i].c_str());
    ASSERT_NE(s, nullptr) << names[i];
    EXPECT_EQ(s->pointer, &values[i]);
  }
  EXPECT_EQ(FileSys_Lookup("host9"), nullptr);  // the eleventh took its slot
  ASSERT_NE(FileSys_Lookup("host10"), nullptr);
  EXPECT_EQ(FileSys_Lookup("host10")->pointer, &values[10]);
  EXPECT_EQ(FileSys_Lookup("HOST1"), nullptr);  // names compare exactly
  // The beginning of a registered name is not a match.
  EXPECT_EQ(FileSys_Lookup("host"), nullptr);
}

TEST(FileSysSlots, FirstSlotFirstAndLongNamesRefused) {
  // Registering a name again does not replace its pointer: both entries are kept and the lookup
  // returns the earlier one. This needs at least two free slots, as a full table would put the
  // second entry over the first.
  int a = 0, b = 0;
  FileSys_Register("same", &a);
  FileSys_Register("same", &b);
  EXPECT_EQ(FileSys_Lookup("same")->pointer, &a);

  // The limit leaves out the terminator. One character more is refused, not shortened, so nothing
  // can be found under a cut name later.
  std::string longest(FILESYS_SLOT_NAME_MAX, 'n');
  ASSERT_NE(FileSys_Register(longest.c_str(), &a), nullptr);
  EXPECT_NE(FileSys_Lookup(longest.c_str()), nullptr);
  errno = 0;
  EXPECT_EQ(FileSys_Register((longest + "n").c_str(), &a), nullptr);
  EXPECT_EQ(errno, E2BIG);
  EXPECT_EQ(FileSys_Lookup((longest + "n").c_str()), nullptr);
}

// ---------------------------------------------------------------------------
// Status records and streams

class FileSysFiles : public Sandbox {};

TEST_F(FileSysFiles, StatusRecords) {
  write_file("d/f.txt", "hello");
  // The struct keyword is required, because the function FileSys_Stat hides the type of the same
  // name.
  struct FileSys_Stat st;
  // Filled with a non-zero pattern, so that a member the call does not write cannot pass as a
  // plausible zero.
  memset(&st, 0xAB, sizeof st);
  ASSERT_EQ(FileSys_Stat("T:\\d\\f.txt", &st), 0);
  EXPECT_EQ(st.mode & FILESYS_S_IFMT, FILESYS_S_IFREG);
  EXPECT_TRUE(st.mode & FILESYS_S_IWRITE);
  EXPECT_EQ(st.size, 5);
  EXPECT_EQ(st.links, 1);
  EXPECT_EQ(st.block_size, 512);
  EXPECT_LE(st.inode, 0xFFFFu);  // the POSIX layer knows 16 bits of it
  struct stat hs;
  ASSERT_EQ(::stat(host("d/f.txt").c_str(), &hs), 0);
  // The record's time is compared as 32 bits, so the wider host value is narrowed first.
  EXPECT_EQ(st.modification_time, (int32_t)hs.st_mtime);
  EXPECT_EQ(FileSys_GetSize("T:\\d\\f.txt"), 5);

  ASSERT_EQ(FileSys_Lstat("T:\\d", &st), 0);
  EXPECT_EQ(st.mode & FILESYS_S_IFMT, FILESYS_S_IFDIR);
  // The record is optional; without one the call still reports whether the path can be examined.
  EXPECT_EQ(FileSys_Stat("T:\\d\\f.txt", nullptr), 0);

  errno = 0;
  EXPECT_EQ(FileSys_Stat("T:\\d\\missing", &st), -1);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(FileSys_GetSize("T:\\d\\missing"), -1);
}

TEST_F(FileSysFiles, AFileOfTwoGigabytesDoesNotFitTheRecord) {
  // The largest size that fits is 2^31 - 1, or 2147483647 bytes. One byte more must fail with
  // EOVERFLOW instead of wrapping to a negative size.
  const off_t two_gib = (off_t)1 << 31;
  write_file("big", "");
  ASSERT_EQ(truncate(host("big").c_str(), two_gib - 1), 0);  // sparse
  EXPECT_EQ(FileSys_GetSize("T:\\big"), two_gib - 1);
  ASSERT_EQ(truncate(host("big").c_str(), two_gib), 0);
  struct FileSys_Stat st;
  errno = 0;
  EXPECT_EQ(FileSys_Stat("T:\\big", &st), -1);
  EXPECT_EQ(errno, EOVERFLOW);
  EXPECT_EQ(FileSys_GetSize("T:\\big"), -1);
}

TEST_F(FileSysFiles, OpenFollowsTheFopenRulesAndIsNotInherited) {
  FILE* f = FileSys_Open("T:\\out.txt", "w");
  ASSERT_NE(f, nullptr);
  // With this flag set, a program started through exec does not receive the open stream.
  EXPECT_TRUE(fcntl(fileno(f), F_GETFD) & FD_CLOEXEC);
  fputs("line\n", f);
  // Closing flushes the buffered text, which has to reach the disk before read_file looks.
  fclose(f);
  EXPECT_EQ(read_file("out.txt"), "line\n");
  // The "b" is accepted along with the mode, and "a" must add to the existing line, not replace
  // it.
  f = FileSys_Open("T:\\out.txt", "ab");
  ASSERT_NE(f, nullptr);
  fputs("more\n", f);
  fclose(f);
  EXPECT_EQ(read_file("out.txt"), "line\nmore\n");
  errno = 0;
  EXPECT_EQ(FileSys_Open("T:\\missing.txt", "r"), nullptr);
  EXPECT_EQ(errno, ENOENT);
  // A drive without a mapping fails even for writing, where a missing file would simply be
  // created.
  EXPECT_EQ(FileSys_Open("Q:\\unmapped.txt", "w"), nullptr);
}

// ---------------------------------------------------------------------------
// Securing

TEST_F(FileSysFiles, EachSecuringCallForwardsToItsFunction) {
  struct Forward {
    // The library function the wrapper asks for; the directory and file variants share one.
    const char* name;
    int (*call)();
  };
  Forward forwards[] = {
      {"Sc_MakeObjSecure", [] { return FileSys_MakeDirSecure("T:\\x", 1); }},
      {"Sc_MakeObjSecure", [] { return FileSys_MakeFileSecure("T:\\x", 1); }},
      {"Sc_MakeDirTreeSecure", [] { return FileSys_MakeDirTreeSecure("T:\\x", 1); }},
      {"Sc_MakeObjUnsecure", [] { return FileSys_MakeUnsecure("T:\\x"); }},
      {"Sc_IsObjSecure", [] { return FileSys_IsDirSecure("T:\\x", 1); }},
      {"Sc_IsObjSecure", [] { return FileSys_IsFileSecure("T:\\x", 1); }},
      {"Sc_SetObjOwner", [] { return FileSys_SetDirOwner("T:\\x", "", "root"); }},
      {"Sc_SetObjOwner", [] { return FileSys_SetFileOwner("T:\\x", "", "root"); }},
      {"Sc_AddAccessDir", [] { return FileSys_AddAccessDir("T:\\x", 0, "root", 0); }},
      {"Sc_AddAccess", [] { return FileSys_AddAccess("T:\\x", 0, "root", 0); }},
  };
  ASSERT_EQ(LoadDll_Load("T:\\nowhere"), 0);  // no library in this process
  for (const Forward& f : forwards) {
    // Starts at a value the wrappers should not return, so that the 0 expected below must come
    // from the call.
    int result = -1;
    Captured out = capture_both([&] { result = f.call(); });
    EXPECT_EQ(result, 0) << f.name;
    // With no library loaded, the error text gives away which function was looked up, so the
    // forwarding can be tested without running it.
    EXPECT_EQ(out.err, std::string("ERROR:  Cannot locate function ") + f.name + "()!!!\n");
  }
}

TEST_F(FileSysFiles, SecuringWithTheLibrary) {
  ASSERT_EQ(LoadDll_Load(bin_dir().c_str()), 1);
  write_file("f.txt", "x");
  // Set explicitly, because the mode of a newly written file depends on the umask.
  ASSERT_EQ(chmod(host("f.txt").c_str(), 0666), 0);
  EXPECT_EQ(FileSys_IsFileSecure("T:\\f.txt", 1), 0);
  // Level 1 only takes away writing by group and others, 0666 becoming 0644; level 2, used for the
  // directory below, leaves access to the owner alone.
  ASSERT_NE(FileSys_MakeFileSecure("T:\\f.txt", 1), 0);
  EXPECT_EQ(mode_of(host("f.txt")), 0644u);
  EXPECT_NE(FileSys_IsFileSecure("T:\\f.txt", 1), 0);
  ASSERT_NE(FileSys_MakeUnsecure("T:\\f.txt"), 0);
  EXPECT_EQ(FileSys_IsFileSecure("T:\\f.txt", 2), 0);

  // A new secure directory; the whole tree counts.
  ASSERT_NE(FileSys_MkSecureDir("T:\\sec", 2), 0);
  EXPECT_EQ(mode_of(host("sec")), 0700u);
  EXPECT_NE(FileSys_IsDirSecure("T:\\sec", 2), 0);
  // The directory keeps its 0700; this one writable file inside is enough to make the check fail
  // until the tree call has reached it.
  write_file("sec/open.txt", "x");
  ASSERT_EQ(chmod(host("sec/open.txt").c_str(), 0666), 0);
  EXPECT_EQ(FileSys_IsDirSecure("T:\\sec", 1), 0);
  ASSERT_NE(FileSys_MakeDirTreeSecure("T:\\sec", 1), 0);
  EXPECT_EQ(mode_of(host("sec/open.txt")), 0644u);
  EXPECT_NE(FileSys_IsDirSecure("T:\\sec", 1), 0);
}

TEST_F(FileSysFiles, MkSecureDirReportsAFailedCreation) {
  fs::create_directories(host("exists"));
  struct Case {
    const char* dir;
    // The number printed in the message: a directory that exists gives 183, a missing parent gives
    // 2.
    int error;
  } cases[] = {{"T:\\exists", 183}, {"T:\\no\\parent", 2}};
  for (const Case& c : cases) {
    int result = -1;
    Captured out = capture_both([&] { result = FileSys_MkSecureDir(c.dir, 1); });
    EXPECT_EQ(result, 0) << c.dir;
    // This message goes to standard output, unlike the lookup errors of the wrappers, which go to
    // standard error.
    EXPECT_EQ(out.out, "CreateDirectory failed (" + std::to_string(c.error) + ").\n");
    EXPECT_EQ(out.err, "");
  }
}
