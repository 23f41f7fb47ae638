// The error stack: pushing, tags, appending, flushing through handlers, the
// formatter's argument references and markers, and the internal errors.
#include "emi/emi.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <string>
#include <vector>

#include "emi/emi_db.h"
#include "tests/support/capture.h"
#include "util/mtx.h"

namespace {

// Drives the error stack through its public calls and compares the result with text captured from
// stderr or entries stored by a recording handler. A push stores an entry; a flush looks up its
// message, expands the arguments and passes the text to the handler of its severity, newest entry
// first. The stack, the handler slots, the FILELINE variable and the g_ counters belong to the
// whole process, and several tests leave them changed. The exact counts and tag numbers expected
// below therefore hold only when a test starts with an empty stack, zero counters and FILELINE
// unset.
struct Printed {
  int sev, status;
  std::string text;
  bool operator==(const Printed&) const = default;
};
std::vector<Printed> g_printed;
// Returned by record_print; a test sets it to -1 to make a print fail, and 0 counts as success.
int g_print_result = 0;
int g_inits = 0;
int g_init_result = 0;
int g_terms = 0;

// Stores the text as a std::string, so the comparison after the flush does not depend on how long
// the caller's buffer lives. The entry is recorded even when the result says failure.
int record_print(int sev, int status, const char* text) {
  g_printed.push_back({sev, status, text});
  return g_print_result;
}
int count_init() {
  g_inits++;
  return g_init_result;
}
// Returns 41 on the first call, 42 on the second and so on, which lets a test see that the result
// of emi_hndl_pop comes from this function and how often it ran.
int count_term() { return ++g_terms + 40; }

void record_all_severities() {
  for (int s = 0; s < EMI_SEV_COUNT; s++)
    emi_hndl_push(s, __FILE__, __LINE__, record_print, count_init, count_term);
}

// Captures descriptor 2 only for the length of the flush, so output from earlier pushes is not
// part of the returned text.
std::string flush_err(int tag, int* rc = nullptr) {
  Capture err(2);
  int r = emi_flush(tag);
  if (rc) *rc = r;
  return err.take();
}

// The views point into args, which is held by value and so outlives the call. The formatter's
// result belongs to the caller and is released with free.
std::string format(const char* text, std::vector<std::string> args) {
  std::vector<std::string_view> v(args.begin(), args.end());
  char* out = emi_format(text, v.data(), v.size());
  std::string s = out ? out : "(null)";
  free(out);
  return s;
}

std::string lookup(int32_t id) {
  char* t = emi_lookup(id);
  std::string s = t ? t : "(null)";
  free(t);
  return s;
}

// --- Formatting -----------------------------------------------------------

TEST(EmiFormat, ArgumentReferencesAndMarkers) {
  // References count from 1 and take all following digits, so %10 is the tenth argument and not
  // the first followed by 0. After a bad reference the offending character stays in the text: %0
  // gives <BAD ARG>0, whereas %-1 is swallowed whole. A backslash makes the next character literal
  // and disappears, so \%1 gives %1; at the end of the text it simply vanishes.
  struct Case {
    const char* text;
    std::vector<std::string> args;
    const char* want;
  } cases[] = {
      {"%1 and %3", {"x", "y"}, "x and <ARG TOOBIG>"},
      {"ends in %", {}, "ends in <BAD ARG>"},
      {"%-1", {"x"}, "<NEG ARG>"},
      {"%0", {"x"}, "<BAD ARG>0"},
      {"%2%1", {"a", "b"}, "ba"},
      {"%10!", {"1", "2", "3", "4", "5", "6", "7", "8", "9", "ten"}, "ten!"},
      {"100\\%1 \\\\ C:\\", {"x"}, "100%1 \\ C:"},
      {"size of %d bytes.\n   (%.50s).", {}, "size of <BAD ARG>d bytes.\n   (<BAD ARG>.50s)."},
      {"tab\there", {}, "tab\there"},
      {"%1", {"%1 %2 %s \\n"}, "%1 %2 %s \\n"},  // arguments are not re-scanned
      {"%1", {""}, ""},
      {"", {}, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(format(c.text, c.args), c.want) << c.text;
}

TEST(EmiFormat, OnlyTheFirst25ArgumentsCount) {
  std::vector<std::string> args;
  for (int i = 1; i <= 26; i++) args.push_back("a" + std::to_string(i));
  // All 26 arguments are passed, yet %26 is treated like a reference beyond the end of the list.
  EXPECT_EQ(format("%25 %26", args), "a25 <ARG TOOBIG>");
}

TEST(EmiFormat, FilelinePrefixUsesTheCurrentPosition) {
  emi_push(2, "src/kiv/unit.cpp", 77, 0, 101, nullptr);
  // An empty value is enough: the prefix depends on the variable being set, not on what it holds.
  setenv("FILELINE", "", 1);
  EXPECT_EQ(std::string(emi_gettop(0)), "src/kiv/unit.cpp(77): Out of memory");
  // emi_format is given no position, yet the prefix shows that of the entry pushed above, so the
  // position is state kept between calls.
  EXPECT_EQ(format("x", {}), "src/kiv/unit.cpp(77): x");
  unsetenv("FILELINE");
  // The variable takes effect per call; once it is unset, the next text has no prefix.
  EXPECT_EQ(format("x", {}), "x");
}

// --- Message table --------------------------------------------------------

TEST(EmiLookup, QuotedRows) {
  EXPECT_EQ(std::string(emi_db_revision), "@(#) emi_db revision 3");
  // The texts are the stored rows with %1 and the like still unexpanded, and spellings such as
  // "maximun" are part of the expected bytes. An id without a row yields null, which the helper
  // shows as (null).
  struct Case {
    int32_t id;
    const char* text;
  } cases[] = {
      {100, "The Kivran interpreter has run out of mtx ids."},
      {101, "Out of memory"},
      {4306, "Remote function call failed: %1:%2"},
      {7205, "Object version already exists: %3,%4:%2:%1"},
      {2906, "Unable to set user ID to 'zep_root':\n set-user-id bit not set on engine executable"},
      {14517, "Dorvane:  %1\n           (Function %2, Dorvane %3, ISAM %4)."},
      {14518, "Oracle:  %1\t\t(Function %2)."},
      {6523, "RFC address exceeds its maximun size of %d bytes.\n   (%.50s)."},
      {400, "(null)"},
      {401, "(null)"},
      {0, "(null)"},
  };
  for (const Case& c : cases) EXPECT_EQ(lookup(c.id), c.text) << c.id;
}

// --- Pushing and flushing -----------------------------------------------

TEST(EmiFlush, DefaultHandlerPrintsOnStderr) {
  // The variable arguments are C strings ended by nullptr; leaving out the terminator would make
  // the call read past its arguments.
  emi_push(2, "src/rfc/call.cpp", 10, 0, 4306, "m", "f", nullptr);
  // Starts at a value the flush is not expected to return, so the 0 below must have come from
  // emi_flush.
  int rc = -2;
  EXPECT_EQ(flush_err(0, &rc), "Remote function call failed: m:f\n");
  EXPECT_EQ(rc, 0);
  EXPECT_TRUE(emi_empty(0));

  setenv("FILELINE", "1", 1);
  emi_push(2, "src/rfc/call.cpp", 10, 0, 4306, "m", "f", nullptr);
  EXPECT_EQ(flush_err(0), "src/rfc/call.cpp(10): Remote function call failed: m:f\n");
}

TEST(EmiFlush, StoredTextsWithOrderLineBreaksAndConversions) {
  // Row 7205 reads %3,%4:%2:%1, so a, b, c, d comes out as c,d:b:a. The %d and %.50s of row 6523
  // are not printf conversions here and turn into <BAD ARG> even though an argument is supplied.
  struct Case {
    int32_t id;
    std::vector<std::string> args;
    const char* want;
  } cases[] = {
      {7205, {"a", "b", "c", "d"}, "Object version already exists: c,d:b:a\n"},
      {2906, {}, "Unable to set user ID to 'zep_root':\n set-user-id bit not set on engine executable\n"},
      {6523, {"ignored"},
       "RFC address exceeds its maximun size of <BAD ARG>d bytes.\n   (<BAD ARG>.50s).\n"},
      {4306, {"%1", "%2"}, "Remote function call failed: %1:%2\n"},
  };
  for (const Case& c : cases) {
    std::vector<std::string_view> v(c.args.begin(), c.args.end());
    // The list form takes a count instead of a terminator, so a row without arguments passes a
    // size of 0.
    emi_push_list(2, "f.cpp", 1, 0, c.id, v.data(), v.size());
    EXPECT_EQ(flush_err(0), c.want) << c.id;
  }
}

TEST(EmiFlush, MessageWithoutRowIsAnInternalErrorAndRemoved) {
  emi_push(2, "src/x.cpp", 5, 0, 400, "a", nullptr);
  emi_push(2, "src/x.cpp", 6, 0, 101, nullptr);
  int rc = 0;
  // The entry pushed last is printed first. The missing row then costs only its own entry: it is
  // reported, makes the result -1 and is still taken off the stack.
  EXPECT_EQ(flush_err(0, &rc), "Out of memory\nInternal error: Couldn't find message #400 in DB\n");
  EXPECT_EQ(rc, -1);
  EXPECT_TRUE(emi_empty(0));

  setenv("FILELINE", "", 1);
  emi_push(2, "src/x.cpp", 5, 0, 401, nullptr);
  EXPECT_EQ(flush_err(0), "src/x.cpp(5): Internal error: Couldn't find message #401 in DB\n");
}

TEST(EmiFlush, HandlersGetSeverityStatusAndText) {
  record_all_severities();
  emi_push(4, "a.cpp", 1, 7, 4306, "m", "f", nullptr);
  emi_push(1, "a.cpp", 2, 0, 101, nullptr);
  EXPECT_EQ(flush_err(0), "");
  // Severity 1 was pushed last and so arrives first. The status is the fifth value of the record
  // call's entry, 7 for the older message, and is handed over unchanged.
  EXPECT_EQ(g_printed, (std::vector<Printed>{{1, 0, "Out of memory"},
                                             {4, 7, "Remote function call failed: m:f"}}));
  EXPECT_EQ(g_inits, 1);  // one print function, initialized once for all slots
  // Initialization is shared between slots but termination is not: each pop runs count_term once,
  // giving 41 for slot 0 up to 40 + EMI_SEV_COUNT for the last.
  for (int s = 0; s < EMI_SEV_COUNT; s++) EXPECT_EQ(emi_hndl_pop(s), 41 + s);
  EXPECT_EQ(emi_hndl_pop(2), 0);  // only the default is left
  emi_push(2, "a.cpp", 3, 0, 101, nullptr);
  EXPECT_EQ(flush_err(0), "Out of memory\n");
}

TEST(EmiFlush, FailingPrintDumpsToStderrAndFlushGoesOn) {
  record_all_severities();
  // Every print now fails, so each entry produces two lines on stderr, the complaint about its
  // severity and then its text, before the flush moves on to the next one.
  g_print_result = -1;
  emi_push(2, "a.cpp", 1, 0, 4306, "m", "f", nullptr);
  emi_push(3, "a.cpp", 2, 0, 101, nullptr);
  int rc = 0;
  EXPECT_EQ(flush_err(0, &rc),
            "Internal error: Can't print to severity = 3, dumping to error\n"
            "Internal error: Out of memory\n"
            "Internal error: Can't print to severity = 2, dumping to error\n"
            "Internal error: Remote function call failed: m:f\n");
  EXPECT_EQ(rc, -1);
  EXPECT_TRUE(emi_empty(0));
}

TEST(EmiFlush, FailingInitRemovesTheEntry) {
  record_all_severities();
  g_init_result = -1;
  emi_push(2, "a.cpp", 1, 0, 101, nullptr);
  emi_push(2, "a.cpp", 1, 0, 101, nullptr);
  int rc = 0;
  EXPECT_EQ(flush_err(0, &rc),
            "Internal error: can't initialize handler, sev = 2\n"
            "Internal error: can't initialize handler, sev = 2\n");
  EXPECT_EQ(rc, -1);
  EXPECT_TRUE(g_printed.empty());
  // A failed initialization is not remembered as done: the second entry tries again, hence two
  // calls for two entries. Once the result is 0, the same handler works without being pushed anew.
  EXPECT_EQ(g_inits, 2);
  g_init_result = 0;
  emi_push(2, "a.cpp", 1, 0, 101, nullptr);
  EXPECT_EQ(flush_err(0, &rc), "");
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(g_printed.size(), 1u);
}

TEST(EmiFlush, FormattingThatRunsOutOfMemoryIsAScanError) {
  emi_push(2, "a.cpp", 1, 0, 4306, "m", "f", nullptr);
  // emi_lookup's copy succeeds, every allocation of the formatter fails.
  static int calls;
  // The counter is static so that the hook, a lambda without captures, can reach it. It is reset
  // here because a static keeps its value if the test is repeated in one process.
  calls = 0;
  mtx_set_fail_hook([](size_t) { return ++calls > 1 ? 1 : 0; });
  int rc = 0;
  EXPECT_EQ(flush_err(0, &rc), "Internal error: scan error, sev = 2, mesg_id = 4306\n");
  // The hook is global and must be removed, or later allocations in the process would fail as
  // well.
  mtx_set_fail_hook(nullptr);
  EXPECT_EQ(rc, -1);
  EXPECT_TRUE(emi_empty(0));
}

TEST(EmiPush, SeverityIsClampedIntoTheHandlerSlots) {
  // Values below 0 go to slot 0 and values above 4 to slot 4, so 99 is kept as 4. The clamped
  // value is both what emi_topsev reports and what the handler receives.
  struct Case {
    int pushed, kept;
  } cases[] = {{-3, 0}, {0, 0}, {3, 3}, {4, 4}, {5, 4}, {99, 4}};
  record_all_severities();
  for (const Case& c : cases) {
    emi_push(c.pushed, "a.cpp", 1, 0, 101, nullptr);
    EXPECT_EQ(emi_topsev(0), c.kept);
    g_printed.clear();
    emi_flush(0);
    // Stops the test here if nothing was printed, since the next line indexes the first element.
    ASSERT_EQ(g_printed.size(), 1u);
    EXPECT_EQ(g_printed[0].sev, c.kept);
  }
}

TEST(EmiPush, ArgumentCopiesThatCannotBeHadLeaveNoArguments) {
  // The entry is had, its argument block is not.
  static int calls;
  calls = 0;
  mtx_set_fail_hook([](size_t) { return ++calls == 2 ? 1 : 0; });
  Capture err(2);
  emi_push(2, "a.cpp", 1, 0, 4306, "m", "f", nullptr);
  // The shortage is written to stderr at once, during the push, rather than being stacked as
  // another entry.
  EXPECT_EQ(err.take(), "Internal error: Ran out of memory\n");
  mtx_set_fail_hook(nullptr);
  // The entry kept its id but has zero arguments, so both %1 and %2 lie beyond the list.
  EXPECT_EQ(flush_err(0), "Remote function call failed: <ARG TOOBIG>:<ARG TOOBIG>\n");

  // No entry at all: the push is dropped.
  mtx_set_fail_hook([](size_t) { return 1; });
  emi_push(2, "a.cpp", 1, 0, 4306, "m", "f", nullptr);
  mtx_set_fail_hook(nullptr);
  EXPECT_TRUE(emi_empty(0));
}

TEST(EmiPush, MacroFillsFileLineAndStatus) {
  record_all_severities();
  setenv("FILELINE", "", 1);
  std::string mod = "mod";
  // Must stay directly above the first EMI_PUSH, because the expected text contains that line's
  // number.
  int line = __LINE__ + 1;
  // The macro accepts a std::string and an int and stores both as text, giving mod:42.
  EMI_PUSH(2, 4306, mod, 42);
  EMI_PUSH(1, 101);
  EXPECT_EQ(emi_top(0), 101);
  emi_flush(0);
  ASSERT_EQ(g_printed.size(), 2u);
  EXPECT_EQ(g_printed[1].status, 0);
  EXPECT_EQ(g_printed[1].text, std::string(__FILE__) + "(" + std::to_string(line) +
                                   "): Remote function call failed: mod:42");
}

// --- Tags -----------------------------------------------------------------

TEST(EmiTag, RegionShieldingAndAppend) {
  record_all_severities();
  emi_push(2, "a.cpp", 1, 0, 4306, "old", "x", nullptr);
  // A tag remembers the entry on top at this moment, and calls given the tag see only what lies
  // above it. Tag 0 stands for the whole stack.
  int tag = emi_tag_new();
  EXPECT_EQ(tag, 1);
  EXPECT_NE(emi_empty(tag), 0);
  EXPECT_EQ(emi_top(tag), 0);
  EXPECT_EQ(emi_topsev(tag), EMI_SEV_NONE);
  EXPECT_STREQ(emi_gettop(tag), "");
  EXPECT_EQ(emi_pop(tag), 0);

  emi_push(4, "a.cpp", 2, 0, 4306, "new", "y", nullptr);
  EXPECT_EQ(emi_empty(tag), 0);
  // Appending puts the entry at the lower end of the region, just above the remembered entry. So
  // "new" remains on top and "appended" is flushed after it, while "old" is untouched.
  emi_append(tag, 2, "a.cpp", 3, 0, 4306, "appended", "z", nullptr);
  EXPECT_STREQ(emi_gettop(tag), "Remote function call failed: new:y");
  EXPECT_EQ(emi_flush(tag), 0);
  EXPECT_EQ(g_printed, (std::vector<Printed>{{4, 0, "Remote function call failed: new:y"},
                                             {2, 0, "Remote function call failed: appended:z"}}));
  EXPECT_NE(emi_empty(tag), 0);
  EXPECT_EQ(emi_empty(0), 0);
  EXPECT_STREQ(emi_gettop(0), "Remote function call failed: old:x");
  emi_tag_free(tag);
  // An unknown tag number acts like 0 here, so the older entry becomes visible again and the
  // result is not empty.
  EXPECT_EQ(emi_empty(tag), 0);  // no tag by that number any more
}

TEST(EmiTag, PoppingTheRecordedEntryEndsTheTag) {
  emi_push(2, "a.cpp", 1, 0, 101, nullptr);
  emi_push(2, "a.cpp", 1, 0, 100, nullptr);
  int tag = emi_tag_new();
  EXPECT_NE(emi_empty(tag), 0);
  // Popping with tag 0 ignores the region's limit and removes the very entry the tag remembers.
  EXPECT_EQ(emi_pop(0), 100);
  EXPECT_EQ(emi_empty(tag), 0);
  EXPECT_EQ(emi_top(tag), 101);
  // The tag is gone: an append with it goes to the bottom.
  emi_append(tag, 2, "a.cpp", 1, 0, 4306, "b", "c", nullptr);
  EXPECT_EQ(emi_pop(0), 101);
  EXPECT_EQ(emi_pop(0), 4306);
  EXPECT_EQ(emi_pop(0), 0);
}

TEST(EmiTag, AppendWithoutRecordedEntryGoesToTheBottom) {
  int empty_tag = emi_tag_new();  // made on an empty stack
  emi_push(2, "a.cpp", 1, 0, 101, nullptr);
  emi_append(empty_tag, 2, "a.cpp", 1, 0, 100, nullptr);
  emi_append(999, 2, "a.cpp", 1, 0, 4306, nullptr);  // names no tag
  // Each append went below everything already there, so the pops return the pushed 101, then the
  // first append, then the second.
  EXPECT_EQ(emi_pop(0), 101);
  EXPECT_EQ(emi_pop(0), 100);
  EXPECT_EQ(emi_pop(0), 4306);
  EXPECT_EQ(emi_tag_new(), empty_tag + 1);
}

TEST(EmiTag, AppendAboveTheTopWhenTheRegionIsEmpty) {
  emi_push(2, "a.cpp", 1, 0, 101, nullptr);
  int tag = emi_tag_new();
  emi_append(tag, 2, "a.cpp", 1, 0, 100, nullptr);
  // With nothing above the remembered entry, the lower end of the region is also its top, so the
  // appended entry is found first.
  EXPECT_EQ(emi_top(tag), 100);
  // Clearing by tag stops at the remembered entry; only clearing with 0 takes that one too.
  emi_clear(tag);
  EXPECT_EQ(emi_top(0), 101);
  emi_clear(0);
  EXPECT_NE(emi_empty(0), 0);
}

TEST(EmiTag, TagThatCannotBeAllocated) {
  mtx_set_fail_hook([](size_t) { return 1; });
  Capture err(2);
  // Failure is reported as 0, the same number that means the whole stack in the other calls.
  EXPECT_EQ(emi_tag_new(), 0);
  EXPECT_EQ(err.take(), "Internal error: Ran out of memory\n");
  mtx_set_fail_hook(nullptr);
}

// --- Reading the top and formatting off the stack -----------------------

TEST(EmiTop, EmptyStack) {
  EXPECT_EQ(emi_topsev(0), EMI_SEV_NONE);
  EXPECT_EQ(emi_top(0), 0);
  EXPECT_STREQ(emi_gettop(0), "");
  EXPECT_EQ(emi_pop(0), 0);
  EXPECT_EQ(emi_flush(0), 0);
}

TEST(EmiTop, GettopCutsLongTexts) {
  std::string longarg(600, 'x');
  emi_push(2, "a.cpp", 1, 0, 4306, longarg.c_str(), "f", nullptr);
  std::string top = emi_gettop(0);
  // The full text has 29 + 600 + 2 = 631 characters. It is cut to 507 and " ..." is added, which
  // makes 511.
  EXPECT_EQ(top.size(), 511u);
  EXPECT_EQ(top.substr(0, 29), "Remote function call failed: ");
  EXPECT_EQ(top.substr(507), " ...");
  EXPECT_EQ(emi_top(0), 4306);  // still there

  emi_push(2, "a.cpp", 1, 0, 400, nullptr);
  EXPECT_STREQ(emi_gettop(0), "");  // no text can be made
}

TEST(EmiGet, AllocatedOrCopiedIntoTheCallersBuffer) {
  char* made = nullptr;
  // With a null pointer the text is allocated whatever the size argument says, stored through the
  // pointer and returned; the caller frees it.
  EXPECT_EQ(emi_get(&made, 0, 4306, "m", "f", nullptr), made);
  ASSERT_NE(made, nullptr);
  EXPECT_STREQ(made, "Remote function call failed: m:f");
  free(made);

  char buf[16];
  memset(buf, '#', sizeof buf);
  char* place = buf;
  // The size includes the terminating NUL, so 8 leaves room for the seven characters "Remote ".
  EXPECT_EQ(emi_get(&place, 8, 4306, "m", "f", nullptr), buf);
  EXPECT_STREQ(buf, "Remote ");
  for (size_t i = 8; i < sizeof buf; i++) EXPECT_EQ(buf[i], '#') << i;

  memset(buf, '#', sizeof buf);
  // A size of 0 writes nothing at all, not even a NUL.
  EXPECT_EQ(emi_get(&place, 0, 4306, nullptr), buf);
  EXPECT_EQ(buf[0], '#');
  EXPECT_EQ(emi_get(&place, sizeof buf, 101, nullptr), buf);
  EXPECT_STREQ(buf, "Out of memory");

  char* none = nullptr;
  EXPECT_EQ(emi_get(&none, 0, 400, nullptr), nullptr);
  EXPECT_EQ(none, nullptr);
}

// --- Programming errors ---------------------------------------------------

TEST(EmiDeath, HandlerSlotsAndPrintFunction) {
  // Slot 5 is one past the last. The statement runs in a child process, so the handlers of this
  // process stay as they were.
  EXPECT_DEATH(emi_hndl_push(5, "a.cpp", 1, record_print, nullptr, nullptr),
               "Assertion failed: .*sev");
  EXPECT_DEATH(emi_hndl_push(0, "a.cpp", 1, nullptr, nullptr, nullptr),
               "Assertion failed: print != nullptr");
  EXPECT_DEATH(emi_hndl_pop(-1), "Assertion failed: .*sev");
  EXPECT_DEATH(emi_format(nullptr, nullptr, 0), "^Illegal nil pointer: file .*emi.cpp, line [0-9]+\n$");
}

}  // namespace
